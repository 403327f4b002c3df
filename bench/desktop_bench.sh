#!/usr/bin/env bash
# Tovrin's cost on a real X desktop: for each amount of snow (light, medium,
# heavy, blizzard) it starts the test desktop at 1920x1080, lets Tovrin snow
# on it for 20 s, and reports in % of one core (user + system time over wall
# time) the program's CPU use over the whole run and over its steady state
# (after the first 5 s), and in the steady state the X server's, the
# compositor's and the three together (the program draws, the server copies
# what it put, the compositor has the server blend it again); then its peak
# memory (VmHWM) and its resident memory at 5 s and at the end (growth over
# the run would show there). A last row measures medium snow on the same
# desktop without a compositor (the shaped overlay: opaque pixels and a
# bounding shape set anew where the frame changed), compositor share 0.
#
#   bench/desktop_bench.sh [BUILD_DIR]       default build dir: build
#   TOVRIN_EXECUTABLE=path                   another executable to measure
#   TOVRIN_BENCH_AMOUNTS="medium"            only these amounts
# Targets (idle machine, medium snow, steady state): the program at most 6 %
# of one core, program + X server + compositor at most 15 %; no memory growth.
# Other work on the machine shows in the figures: the load average is printed.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
executable=${TOVRIN_EXECUTABLE:-$build/app/tovrin}
[ -x "$executable" ] || { echo "bench: no executable at $executable (build the tovrin target first)" >&2; exit 1; }
amounts=${TOVRIN_BENCH_AMOUNTS:-light medium heavy blizzard}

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

# utime + stime of a process in clock ticks; 0 for none.
cpu_ticks() {
  if [ -n "$1" ] && [ -r "/proc/$1/stat" ]; then
    # The command name may hold spaces: count fields after its closing parenthesis.
    sed 's/^.*) //' "/proc/$1/stat" | awk '{ print $12 + $13 }'
  else
    echo 0
  fi
}
status_kib() { awk -v key="$2:" '$1 == key { print $2 }' "/proc/$1/status"; }
now_ns() { date +%s%N; }
pid_of() { [ -f "$state/$1.pid" ] && cat "$state/$1.pid" || true; }
level_of() {
  case "$1" in
    light) echo 0 ;;
    medium) echo 1 ;;
    heavy) echo 2 ;;
    blizzard) echo 3 ;;
  esac
}

# Runs Tovrin at one amount on the running desktop and prints one row.
measure() {
  local label=$1 level=$2
  local xvfb picom
  xvfb=$(pid_of xvfb)
  picom=$(pid_of picom)
  rm -rf "${home:?}"/*
  mkdir -p "$home/Library/Application Support/Tovrin"
  printf 'intensity=%s\nwelcomed=1\n' "$level" >"$home/Library/Application Support/Tovrin/settings.txt"
  local start_ns warm_ticks warm_x warm_c warm_ns rss_warm end_ticks end_x end_c end_ns rss_end peak
  start_ns=$(now_ns)
  DISPLAY=$display HOME=$home "$executable" >/dev/null 2>&1 &
  tovrin_pid=$!
  sleep "$WARM_UP_SECONDS"
  warm_ticks=$(cpu_ticks "$tovrin_pid")
  warm_x=$(cpu_ticks "$xvfb")
  warm_c=$(cpu_ticks "$picom")
  warm_ns=$(now_ns)
  rss_warm=$(status_kib "$tovrin_pid" VmRSS)
  sleep $((RUN_SECONDS - WARM_UP_SECONDS))
  end_ticks=$(cpu_ticks "$tovrin_pid")
  end_x=$(cpu_ticks "$xvfb")
  end_c=$(cpu_ticks "$picom")
  end_ns=$(now_ns)
  rss_end=$(status_kib "$tovrin_pid" VmRSS)
  peak=$(status_kib "$tovrin_pid" VmHWM)
  kill "$tovrin_pid"
  wait "$tovrin_pid" 2>/dev/null || true
  tovrin_pid=
  awk -v a="$label" -v tw="$warm_ticks" -v te="$end_ticks" -v xw="$warm_x" -v xe="$end_x" -v cw="$warm_c" -v ce="$end_c" \
      -v s="$start_ns" -v w="$warm_ns" -v e="$end_ns" \
      -v hz="$ticks_per_second" -v peak="$peak" -v r5="$rss_warm" -v re="$rss_end" 'BEGIN {
    steady_s = (e - w) / 1e9;
    all = 100 * (te / hz) / ((e - s) / 1e9);
    steady = 100 * ((te - tw) / hz) / steady_s;
    xserver = 100 * ((xe - xw) / hz) / steady_s;
    compositor = 100 * ((ce - cw) / hz) / steady_s;
    printf "%-22s %9.1f %9.1f %9.1f %9.1f %9.1f %10d %10d %10d\n", a, all, steady, xserver, compositor, steady + xserver + compositor, peak, r5, re
  }'
}

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
display=$(bash tests/desktop start "$state")
printf '%-22s %9s %9s %9s %9s %9s %10s %10s %10s\n' amount "prog_all%" "prog%" "xserver%" "compos%" "total%" "peak_kib" "rss_5s" "rss_end"
for amount in $amounts; do
  measure "$amount" "$(level_of "$amount")"
done
bash tests/desktop compositor "$state" stop
measure "medium (no compositor)" 1
# The row means something only when the overlay really ran shaped.
grep -q "snow is shown in shaped windows" "$home/Library/Logs/Tovrin/tovrin.log" 2>/dev/null ||
  echo "bench: the run without a compositor did not show the snow in shaped windows; its row measures nothing" >&2
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
