#!/usr/bin/env bash
# Builds and runs the window's log-flood benchmark. Arguments go to the
# program (for example: --events 2000). BUILD_DIR picks the build folder.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR="${BUILD_DIR:-build}"
cmake -S . -B "$BUILD_DIR" -DKV_BUILD_BENCH=ON >/dev/null
cmake --build "$BUILD_DIR" --target bench_gui_log_flood
QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}" "$BUILD_DIR/bin/bench_gui_log_flood" "$@"
