#!/usr/bin/env bash
# Direct HTTP download (the engine's _download_via_http) against `curl -o`:
# a generated body (1 GiB by default, never stored) served from a loopback
# server, both clients alternating for several rounds, each writing to a file.
# Prints each round, the median throughput of both, the driver's peak resident
# memory, and last "ratio ours/curl throughput: X.XX".
#
#   bench/http_vs_curl/run.sh [build-dir] [rounds] [size-bytes]
#
# The driver is built with:
#   cmake --preset dev -B build -DKV_BUILD_BENCH=ON && cmake --build build --target bench_http_vs_curl
set -euo pipefail

BUILD_DIR=${1:-build}
ROUNDS=${2:-5}
SIZE=${3:-1073741824}
DRIVER="$BUILD_DIR/bin/bench_http_vs_curl"

if [ ! -x "$DRIVER" ]; then
  echo "driver not found: $DRIVER (build the bench_http_vs_curl target with -DKV_BUILD_BENCH=ON)" >&2
  exit 2
fi
if ! command -v curl >/dev/null 2>&1; then
  echo "curl is needed: apt-get install curl" >&2
  exit 2
fi

WORK=$(mktemp -d "${TMPDIR:-/tmp}/kv-http-bench-XXXXXX")
SERVER_PID=""
cleanup() {
  if [ -n "$SERVER_PID" ]; then kill "$SERVER_PID" 2>/dev/null || true; wait "$SERVER_PID" 2>/dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT

"$DRIVER" serve "$SIZE" "$WORK/port" &
SERVER_PID=$!
for _ in $(seq 100); do [ -s "$WORK/port" ] && break; sleep 0.05; done
PORT=$(cat "$WORK/port")
HOST=esaj.tjsp.localhost
URL="http://$HOST:$PORT/body"
RESOLVE="$HOST:$PORT:127.0.0.1"

ours_speeds=()
curl_speeds=()
peak_kb=0

run_ours() {
  local line bytes seconds rss
  line=$("$DRIVER" fetch "$URL" "$WORK/ours.bin" "$RESOLVE")
  bytes=$(sed -n 's/.*bytes=\([0-9]*\).*/\1/p' <<<"$line")
  seconds=$(sed -n 's/.*seconds=\([0-9.]*\).*/\1/p' <<<"$line")
  rss=$(sed -n 's/.*peak_rss_kb=\([0-9]*\).*/\1/p' <<<"$line")
  rm -f "$WORK/ours.bin"
  [ "$bytes" = "$SIZE" ] || { echo "ours: wrong size $bytes" >&2; exit 1; }
  [ "$rss" -gt "$peak_kb" ] && peak_kb=$rss
  local speed
  speed=$(awk -v b="$bytes" -v s="$seconds" 'BEGIN { printf "%.1f", b / 1048576 / s }')
  ours_speeds+=("$speed")
  echo "round $1 ours: $speed MB/s (peak ${rss} kB)"
}

run_curl() {
  local out bytes seconds speed
  out=$(curl -s -S --fail --resolve "$RESOLVE" -o "$WORK/curl.bin" -w '%{size_download} %{time_total}' "$URL")
  rm -f "$WORK/curl.bin"
  bytes=${out% *}
  seconds=${out#* }
  [ "$bytes" = "$SIZE" ] || { echo "curl: wrong size $bytes" >&2; exit 1; }
  speed=$(awk -v b="$bytes" -v s="$seconds" 'BEGIN { printf "%.1f", b / 1048576 / s }')
  curl_speeds+=("$speed")
  echo "round $1 curl: $speed MB/s"
}

# One warm-up of each, not counted.
run_ours 0 >/dev/null; run_curl 0 >/dev/null
ours_speeds=(); curl_speeds=()

for round in $(seq "$ROUNDS"); do
  if [ $((round % 2)) -eq 1 ]; then run_ours "$round"; run_curl "$round"; else run_curl "$round"; run_ours "$round"; fi
done

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.1f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ours=$(median "${ours_speeds[@]}")
theirs=$(median "${curl_speeds[@]}")
echo "size: $SIZE bytes, rounds: $ROUNDS"
echo "ours throughput (median): $ours MB/s"
echo "curl throughput (median): $theirs MB/s"
awk -v k="$peak_kb" 'BEGIN { printf "ours peak memory: %.1f MB\n", k / 1024 }'
awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "ratio ours/curl throughput: %.2f\n", a / b }'
