#!/usr/bin/env bash
# Runs the same browser workload with our browser layer and with playwright-core
# (installed from npm into bench/.work), alternating, on the same Chromium
# executable, and prints the median workload times and their ratio.
# usage: bench/browser_vs_playwright/run.sh [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/../.."
ROUNDS="${1:-5}"
WORK="bench/.work/browser_vs_playwright"
BUILD="${KV_BENCH_BUILD:-build-bench}"
EXE="${KV_BENCH_CHROMIUM:-/usr/lib/chromium/chromium}"
mkdir -p "$WORK"

if [ ! -d "$WORK/node_modules/playwright-core" ]; then
  npm install --silent --no-audit --no-fund --prefix "$WORK" playwright-core >/dev/null
fi
cmake --preset dev -B "$BUILD" -DKV_AREAS=browser -DKV_BUILD_BENCH=ON >/dev/null
cmake --build "$BUILD" --target bench_browser_vs_playwright >/dev/null
DRIVER="$BUILD/bin/bench_browser_vs_playwright"

"$DRIVER" serve > "$WORK/port" &
SERVER=$!
trap 'kill $SERVER 2>/dev/null || true' EXIT
for _ in $(seq 50); do [ -s "$WORK/port" ] && break; sleep 0.1; done
BASE="http://127.0.0.1:$(head -1 "$WORK/port")"

ours=()
theirs=()
for r in $(seq "$ROUNDS"); do
  o=$("$DRIVER" run "$BASE" "$EXE" | awk '/workload_ms/ {print $2}')
  p=$(node bench/browser_vs_playwright/workload.mjs "$PWD/$WORK/node_modules/playwright-core" "$BASE" "$EXE" |
      awk '/workload_ms/ {print $2}')
  echo "round $r: ours ${o} ms, playwright ${p} ms"
  ours+=("$o")
  theirs+=("$p")
done
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {if (NR%2) print a[(NR+1)/2]; else print (a[NR/2]+a[NR/2+1])/2}'; }
mo=$(median "${ours[@]}")
mp=$(median "${theirs[@]}")
echo "median ours: ${mo} ms"
echo "median playwright: ${mp} ms"
awk -v o="$mo" -v p="$mp" 'BEGIN {printf "ratio ours/playwright: %.2f\n", o / p}'
