#!/usr/bin/env bash
# Tovrin's cost on a real X desktop: for each amount of snow (light, medium,
# heavy, blizzard) it starts the test desktop at 1920x1080, lets Tovrin snow
# on it for 20 s, and reports the process's CPU use (user + system time over
# wall time, in % of one core) over the whole run and over its steady state
# (after the first 5 s), its peak memory (VmHWM) and its resident memory at
# 5 s and at the end (growth over the run would show there).
#
#   bench/desktop_bench.sh [BUILD_DIR]       default build dir: build
#   TOVRIN_EXECUTABLE=path                   another executable to measure
# Target: medium snow under 8 % of one core in the steady state, no memory growth.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
executable=${TOVRIN_EXECUTABLE:-$build/app/tovrin}
[ -x "$executable" ] || { echo "bench: no executable at $executable (build the tovrin target first)" >&2; exit 1; }

RUN_SECONDS=20
WARM_UP_SECONDS=5
ticks_per_second=$(getconf CLK_TCK)

state=$(mktemp -d)
home=$(mktemp -d)
tovrin_pid=
cleanup() {
  if [ -n "$tovrin_pid" ]; then
    kill "$tovrin_pid" 2>/dev/null || true
    wait "$tovrin_pid" 2>/dev/null || true
  fi
  bash tests/desktop stop "$state"
  rm -rf "$state" "$home"
}
trap cleanup EXIT

# utime + stime of a process in clock ticks.
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
status_kib() { awk -v key="$2:" '$1 == key { print $2 }' "/proc/$1/status"; }
now_ns() { date +%s%N; }

display=$(bash tests/desktop start "$state")
printf '%-9s %10s %10s %12s %12s %12s\n' amount "cpu_all%" "cpu_steady%" "peak_kib" "rss_5s_kib" "rss_end_kib"
level=0
for amount in light medium heavy blizzard; do
  rm -rf "$home"/*
  mkdir -p "$home/Library/Application Support/Tovrin"
  printf 'intensity=%s\nwelcomed=1\n' "$level" >"$home/Library/Application Support/Tovrin/settings.txt"
  start_ns=$(now_ns)
  DISPLAY=$display HOME=$home "$executable" >/dev/null 2>&1 &
  tovrin_pid=$!
  sleep "$WARM_UP_SECONDS"
  warm_ticks=$(cpu_ticks "$tovrin_pid")
  warm_ns=$(now_ns)
  rss_warm=$(status_kib "$tovrin_pid" VmRSS)
  sleep $((RUN_SECONDS - WARM_UP_SECONDS))
  end_ticks=$(cpu_ticks "$tovrin_pid")
  end_ns=$(now_ns)
  rss_end=$(status_kib "$tovrin_pid" VmRSS)
  peak=$(status_kib "$tovrin_pid" VmHWM)
  kill "$tovrin_pid"
  wait "$tovrin_pid" 2>/dev/null || true
  tovrin_pid=
  awk -v a="$amount" -v t0=0 -v tw="$warm_ticks" -v te="$end_ticks" -v s="$start_ns" -v w="$warm_ns" -v e="$end_ns" \
      -v hz="$ticks_per_second" -v peak="$peak" -v r5="$rss_warm" -v re="$rss_end" 'BEGIN {
    all = 100 * (te / hz) / ((e - s) / 1e9);
    steady = 100 * ((te - tw) / hz) / ((e - w) / 1e9);
    printf "%-9s %10.1f %10.1f %12d %12d %12d\n", a, all, steady, peak, r5, re
  }'
  level=$((level + 1))
done
