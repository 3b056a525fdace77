#!/usr/bin/env bash
# Kept for old habits: runs `bench/run postprocess` (see `bench/run --list`).
#   bench/postprocess_vs_tools/run.sh [ROUNDS] [OCR_ROUNDS]
#   KV_BENCH_SECTIONS="ocr text compress" picks comparisons.
exec "$(dirname "$0")/../run" postprocess --rounds "${1:-5}" --ocr-rounds "${2:-3}" \
  --sections "${KV_BENCH_SECTIONS:-ocr text compress}"
