# Shared pieces of the benchmarks, sourced by bench/run from the source root.
#
#   kv_build TARGET...      configure build/ (dev preset, benchmarks on) once and build only TARGETs
#   kv_fresh_work NAME      empty work folder bench/.work/NAME (its path in $WORK)
#   kv_time CMD...          runs CMD, output to $WORK/last.log; prints the wall seconds;
#                           a non-zero exit is the benchmark's failure (message, log tail, exit 1)
#   kv_median V...          median of the values
#   kv_ratio A B            A / B with two decimals
#   kv_fail MESSAGE         prints "FAILED: MESSAGE" and ends the benchmark (exit 1)
#   kv_apt PACKAGE...       installs the distribution's packages that are missing

KV_BUILD_DIR="${KV_BUILD_DIR:-build}"
KV_TOOLS="bench/.work/.tools"

kv_fail() {
  echo "FAILED: $*" >&2
  exit 1
}

kv_build() {
  export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
  local log
  log=$(mktemp)
  # Configure only when the build folder is new or has the benchmarks off.
  if ! grep -qs '^KV_BUILD_BENCH:BOOL=ON' "$KV_BUILD_DIR/CMakeCache.txt"; then
    cmake --preset dev -B "$KV_BUILD_DIR" -DKV_BUILD_BENCH=ON >"$log" 2>&1 ||
      { cat "$log" >&2; rm -f "$log"; kv_fail "configure"; }
  fi
  echo "building $* in $KV_BUILD_DIR ..." >&2
  cmake --build "$KV_BUILD_DIR" --target "$@" -j "${KV_BUILD_JOBS:-2}" >"$log" 2>&1 ||
    { tail -40 "$log" >&2; rm -f "$log"; kv_fail "build of $*"; }
  rm -f "$log"
}

kv_fresh_work() {
  WORK="$PWD/bench/.work/$1"
  rm -rf "$WORK"
  mkdir -p "$WORK"
}

kv_time() {
  local start end status=0
  start=$(date +%s.%N)
  "$@" >"$WORK/last.log" 2>&1 || status=$?
  end=$(date +%s.%N)
  if [ "$status" -ne 0 ]; then
    echo "FAILED: '$*' exited with status $status; its last lines:" >&2
    tail -20 "$WORK/last.log" >&2
    exit 1
  fi
  awk -v s="$start" -v e="$end" 'BEGIN {printf "%.3f\n", e - s}'
}

kv_median() {
  printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {if (NR%2) print a[(NR+1)/2]; else print (a[NR/2]+a[NR/2+1])/2}'
}

kv_ratio() { awk -v a="$1" -v b="$2" 'BEGIN {if (b == 0) print "n/a"; else printf "%.2f\n", a / b}'; }

kv_apt() {
  local missing=() p
  for p in "$@"; do dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p"); done
  [ "${#missing[@]}" -eq 0 ] && return 0
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "installing ${missing[*]} ..." >&2
  $sudo apt-get update -qq >/dev/null || kv_fail "apt-get update"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null ||
    kv_fail "apt-get install ${missing[*]}"
}

# Runs a program under xvfb-run when there is no display.
kv_with_display() {
  if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null 2>&1; then
    xvfb-run -a "$@"
  else
    "$@"
  fi
}

kv_machine() {
  echo "machine: $(nproc) cores, $(lscpu | sed -n 's/^Model name: *//p' | head -1), load average $(cut -d' ' -f1-3 /proc/loadavg), $(date -u '+%Y-%m-%d %H:%M UTC')"
}
