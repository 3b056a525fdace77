#!/usr/bin/env bash
# The window with a large history: 20 000 entries on disk when the window
# opens, then a run whose skip check finds 200 cases already downloaded, a
# log flood with a finished case every tenth event, and the end-of-run
# redraw. The window's longest event tick (goal: under 50 ms) is printed with
# the same figures of plain appends into a QPlainTextEdit measured in the same
# run (the reference), as medians over ROUNDS rounds. The program exits 1 when
# the history on disk does not hold every entry afterwards; any failing step
# fails the script.
#
#   bench/gui_log_flood/history.sh [ROUNDS] [ENTRIES]      (defaults: 5, 20000)
#
# BUILD_DIR picks the build folder (default build); KV_BENCH_TICKS=1 prints
# every tick's GUI-thread CPU time to stderr.
set -euo pipefail
cd "$(dirname "$0")/../.."
ROUNDS="${1:-5}"
ENTRIES="${2:-20000}"
BUILD_DIR="${BUILD_DIR:-build}"

# Build output is shown only when a step fails.
quiet() { local out; if ! out=$("$@" 2>&1); then printf '%s\n' "$out" >&2; exit 2; fi; }
quiet cmake -S . -B "$BUILD_DIR" -DKV_BUILD_BENCH=ON
quiet cmake --build "$BUILD_DIR" --target bench_gui_log_flood

status=0
QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}" "$BUILD_DIR/bin/bench_gui_log_flood" \
  --history "$ENTRIES" --rounds "$ROUNDS" || status=$?
if [ "$status" -ne 0 ]; then
  echo "bench_gui_log_flood failed (exit status $status): the figures above do not count" >&2
  exit "$status"
fi
