#!/usr/bin/env bash
# Post-processing against reference tools, on inputs made here:
#   OCR of a 10-page 300 dpi scan of Portuguese text: our extraction with OCR
#     vs `ocrmypdf --sidecar` (goal: <= 0.5x its time, word recall >= 0.98);
#   native text of a 200-page text PDF: ours vs `pdftotext` (goal: <= 1.5x);
#   compression of a scan-heavy PDF: ours vs
#     `qpdf --recompress-flate --object-streams=generate` (goal: smaller, time <= 1x).
# Every command runs as its own process and is timed the same way; times are
# medians over rounds. Prints one "ratio" line per comparison.
# usage: bench/postprocess_vs_tools/run.sh [ROUNDS] [OCR_ROUNDS]
#   KV_BENCH_SECTIONS="ocr text compress" (default: all three) picks comparisons;
#   KV_BENCH_BUILD names the build folder (default build-bench).
set -euo pipefail
cd "$(dirname "$0")/../.."
ROUNDS="${1:-5}"
OCR_ROUNDS="${2:-1}"
WORK="bench/.work/postprocess_vs_tools"
BUILD="${KV_BENCH_BUILD:-build-bench}"
SECTIONS=" ${KV_BENCH_SECTIONS:-ocr text compress} "
mkdir -p "$WORK"

# Reference tools, from the distribution's registry.
missing=()
command -v ocrmypdf >/dev/null || missing+=(ocrmypdf)
command -v pdftotext >/dev/null || missing+=(poppler-utils)
command -v qpdf >/dev/null || missing+=(qpdf)
if [ "${#missing[@]}" -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq >/dev/null
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" tesseract-ocr-por >/dev/null
fi

cmake --preset dev -B "$BUILD" -DKV_AREAS=postprocess -DKV_BUILD_BENCH=ON >/dev/null
cmake --build "$BUILD" --target bench_postprocess_vs_tools >/dev/null
DRIVER="$BUILD/bin/bench_postprocess_vs_tools"

if [ ! -s "$WORK/scanheavy.pdf" ]; then
  "$DRIVER" make-inputs "$WORK"
fi

# Wall time of one command in seconds, its output discarded.
seconds() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" 'BEGIN {printf "%.3f\n", e - s}'
}
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {if (NR%2) print a[(NR+1)/2]; else print (a[NR/2]+a[NR/2+1])/2}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
size() { stat -c %s "$1"; }

# ---- OCR of the 10-page scan
if [[ "$SECTIONS" == *" ocr "* ]]; then
ours=(); theirs=()
for r in $(seq "$OCR_ROUNDS"); do
  ours+=("$(seconds "$DRIVER" ocr "$WORK/scan10.pdf" "$WORK/ocr_ours.txt")")
  theirs+=("$(seconds ocrmypdf -q -l por --sidecar "$WORK/ocr_ocrmypdf.txt" --output-type pdf --optimize 0 \
    "$WORK/scan10.pdf" "$WORK/ocr_ocrmypdf.pdf")")
  echo "ocr round $r: ours ${ours[-1]} s, ocrmypdf ${theirs[-1]} s"
done
mo=$(median "${ours[@]}"); mt=$(median "${theirs[@]}")
echo "ocr ours: ${mo} s, ocrmypdf: ${mt} s"
echo "ocr recall ours: $("$DRIVER" recall "$WORK/scan10_known.txt" "$WORK/ocr_ours.txt")"
echo "ocr recall ocrmypdf: $("$DRIVER" recall "$WORK/scan10_known.txt" "$WORK/ocr_ocrmypdf.txt")"
echo "ratio ocr ours/ocrmypdf: $(ratio "$mo" "$mt")"
fi

# ---- native text of the 200-page PDF
if [[ "$SECTIONS" == *" text "* ]]; then
ours=(); native=(); theirs=()
for r in $(seq "$ROUNDS"); do
  ours+=("$(seconds "$DRIVER" text "$WORK/text200.pdf" "$WORK/text_ours.txt")")
  native+=("$(seconds "$DRIVER" text-native "$WORK/text200.pdf" "$WORK/text_native.txt")")
  theirs+=("$(seconds pdftotext "$WORK/text200.pdf" "$WORK/text_pdftotext.txt")")
done
mo=$(median "${ours[@]}"); mn=$(median "${native[@]}"); mt=$(median "${theirs[@]}")
echo "text ours (with the per-page OCR check): ${mo} s, ours (native only): ${mn} s, pdftotext: ${mt} s"
echo "text recall ours vs pdftotext: $("$DRIVER" recall "$WORK/text_pdftotext.txt" "$WORK/text_ours.txt")"
echo "ratio text ours/pdftotext: $(ratio "$mo" "$mt")"
echo "ratio text-native ours/pdftotext: $(ratio "$mn" "$mt")"
fi

# ---- compression of the scan-heavy PDF
if [[ "$SECTIONS" == *" compress "* ]]; then
ours=(); theirs=()
for r in $(seq "$ROUNDS"); do
  ours+=("$(seconds "$DRIVER" compress "$WORK/scanheavy.pdf" "$WORK/compress_ours.pdf")")
  theirs+=("$(seconds qpdf --recompress-flate --object-streams=generate "$WORK/scanheavy.pdf" "$WORK/compress_qpdf.pdf")")
done
mo=$(median "${ours[@]}"); mt=$(median "${theirs[@]}")
in_size=$(size "$WORK/scanheavy.pdf"); so=$(size "$WORK/compress_ours.pdf"); st=$(size "$WORK/compress_qpdf.pdf")
echo "compress input: ${in_size} bytes; ours: ${so} bytes in ${mo} s; qpdf: ${st} bytes in ${mt} s"
echo "ratio compress-size ours/qpdf: $(ratio "$so" "$st")"
echo "ratio compress ours/qpdf: $(ratio "$mo" "$mt")"
fi
