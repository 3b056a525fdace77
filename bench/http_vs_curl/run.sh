#!/usr/bin/env bash
# Kept for old habits: runs `bench/run http` (see `bench/run --list`).
#   bench/http_vs_curl/run.sh [build-dir] [rounds] [size-bytes]
KV_BUILD_DIR="${1:-${KV_BUILD_DIR:-build}}" exec "$(dirname "$0")/../run" http --rounds "${2:-5}" --size "${3:-1073741824}"
