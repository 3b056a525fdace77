#!/usr/bin/env bash
# Kept for old habits: runs `bench/run browser` (see `bench/run --list`).
#   bench/browser_vs_playwright/run.sh [ROUNDS]
exec "$(dirname "$0")/../run" browser --rounds "${1:-5}"
