#!/usr/bin/env bash
# A batch of 50 generated e-SAJ cases (both instances and hearing recordings,
# every module) on the simulated portal, through the real worker, browser
# session and a headless Chromium, with the production limits and pauses and
# download-only mode. Configures and builds the driver in its own build
# folder, runs it (under xvfb-run when there is no display) and prints, among
# others, "ratio wall/fixed-pauses: X.XX", the peak memory and its growth.
# Takes several minutes.
#
#   bench/batch_demo/run.sh [driver options]      e.g. --cases 10, --portal-process, --keep
#
# KV_BENCH_BUILD chooses the build folder (default build-bench).
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD="${KV_BENCH_BUILD:-build-bench}"

# Build output is shown only when a step fails.
quiet() { local out; if ! out=$("$@" 2>&1); then printf '%s\n' "$out" >&2; exit 2; fi; }
quiet cmake --preset dev -B "$BUILD" -DKV_AREAS="core;portal_sim;cli" -DKV_BUILD_BENCH=ON
quiet cmake --build "$BUILD" --target bench_batch_demo
DRIVER="$BUILD/bin/bench_batch_demo"

if ! command -v chromium >/dev/null 2>&1 && ! command -v google-chrome >/dev/null 2>&1; then
  echo "a Chromium is needed: apt-get install chromium (scripts/setup)" >&2
  exit 2
fi

if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null 2>&1; then
  exec xvfb-run -a "$DRIVER" "$@"
fi
exec "$DRIVER" "$@"
