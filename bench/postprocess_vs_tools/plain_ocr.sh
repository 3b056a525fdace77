#!/usr/bin/env bash
# The plain OCR pipeline a user could run by hand: each page rendered with
# `pdftoppm -r 150 -gray` and read by `tesseract -l por`, two pages at a time,
# the page texts joined in page order into OUT.txt. Any failing step fails the
# whole (exit status non-zero).
#
#   bench/postprocess_vs_tools/plain_ocr.sh PDF OUT.txt
set -euo pipefail
PDF="$1"
OUT="$2"
PAGES=$(pdfinfo "$PDF" | awk '/^Pages:/ {print $2}')
[ -n "$PAGES" ] && [ "$PAGES" -gt 0 ] || { echo "no pages in $PDF" >&2; exit 1; }
TMP=$(mktemp -d "${TMPDIR:-/tmp}/kv-plain-ocr-XXXXXX")
trap 'rm -rf "$TMP"' EXIT

page() {
  pdftoppm -r 150 -gray -f "$1" -l "$1" -singlefile "$PDF" "$TMP/p$1"
  # One thread per tesseract: two run side by side on the two cores.
  OMP_THREAD_LIMIT=1 tesseract "$TMP/p$1.pgm" "$TMP/p$1" -l por --psm 3 --oem 1 quiet
}
export -f page
export PDF TMP
seq 1 "$PAGES" | xargs -P 2 -I{} bash -c 'page {}'
: >"$OUT"
for p in $(seq 1 "$PAGES"); do
  cat "$TMP/p$p.txt" >>"$OUT"
  printf '\f' >>"$OUT"
done
