#!/usr/bin/env bash
# Sets up, builds and runs every test: once in a normal build, once with
# AddressSanitizer and UndefinedBehaviorSanitizer, the suites that start
# threads once more with ThreadSanitizer, then the fuzzers of tests/fuzz for a
# bounded time each. Exits non-zero when any fails. The last lines say what
# failed (for a build that failed, its first error) and sum it up: for each
# build and for the fuzzers, how many tests passed and failed, and how long
# the build and the tests took (the later builds compile beside the earlier
# ones' tests, so their times overlap).
#   tools/test.sh            all three builds and the fuzzers
#   tools/test.sh --quick    the normal build only
set -euo pipefail
cd "$(dirname "$0")/.."

# Every process the run starts stays below this script, also one that leaves
# its parent (a test desktop's X server, a copy of the program started in a
# session of its own): the script is their subreaper. So a run that ends early
# ends them all, and only them.
if [ "${TOVRIN_TEST_SUBREAPER:-}" != "$$" ]; then
  bash tools/setup.sh
  TOVRIN_TEST_SUBREAPER=$$ exec python3 -c '
import ctypes, os, sys
PR_SET_CHILD_SUBREAPER = 36
if ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
    sys.exit("test: cannot become the subreaper of the tests: " + os.strerror(ctypes.get_errno()))
os.execvp(sys.argv[1], sys.argv[1:])' bash "$PWD/tools/test.sh" "$@"
fi

jobs=$(nproc)
# The generator and settings of the normal build, which tools/run.sh shares,
# so that either script builds on what the other left in build/.
source tools/build_settings.sh

# timed FILE COMMAND...: adds the command's seconds to those in FILE
# ($dir/build-seconds, $dir/test-seconds), for the summary.
timed() {
  local file=$1 start=$SECONDS status=0 before=0; shift
  in_own_group "$@" || status=$?
  [ -f "$file" ] && before=$(cat "$file")
  mkdir -p "$(dirname "$file")" && echo $((before + SECONDS - start)) >"$file"
  return $status
}
run_tests() {
  local dir=$1; shift
  ctest --test-dir "$dir" -j "${test_jobs:-$jobs}" --output-on-failure --timeout 600 "$@" 2>&1 | tee "$dir/ctest.log"
}

# Each build's ctest output is kept in its folder, so that the failures can
# be repeated at the end, where a long log's tail still shows them. The steps
# are chained: errexit does not hold inside a function called before ||, and
# a build that fails must fail its suite rather than test what was built
# before.
build_normal() {
  local dir=build
  # The build order the Makefile generator (CMake's default) would take is
  # checked by its configure step, which fails when a program could be built
  # before one whose file it needs; the builds here use Ninja.
  timed "$dir/build-seconds" cmake -S . -B build-order-check -G "Unix Makefiles" >/dev/null \
    && timed "$dir/build-seconds" cmake -S . -B "$dir" "${NORMAL_BUILD_SETTINGS[@]}" >/dev/null \
    && timed "$dir/build-seconds" cmake --build "$dir" -j "$jobs"
}
build_sanitize() {
  local dir=build-sanitize
  timed "$dir/build-seconds" cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOVRIN_SANITIZE=ON -DTOVRIN_BENCHMARKS=OFF >/dev/null \
    && timed "$dir/build-seconds" cmake --build "$dir" -j "$jobs"
}

# The suites that start threads of their own (the weather, update, report
# and motion threads, the place lookups, the whole application), built alone
# with ThreadSanitizer to keep this build small. ctest lists the programs it
# did not build as "..._NOT_BUILT"; they are left out.
THREAD_SUITES=(weather_tests weather_curl_tests update_install_tests update_curl_tests reports_tests motion_tests
  whole_app_e2e_tests)
build_thread() {
  local dir=build-thread
  timed "$dir/build-seconds" cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOVRIN_THREAD_SANITIZE=ON -DTOVRIN_BENCHMARKS=OFF >/dev/null \
    && timed "$dir/build-seconds" cmake --build "$dir" -j "$jobs" --target "${THREAD_SUITES[@]}"
}

# The fuzzers, a project of their own built with clang.
build_fuzz() {
  local dir=build-fuzz
  CC=clang CXX=clang++ timed "$dir/build-seconds" cmake -S tests/fuzz -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null \
    && timed "$dir/build-seconds" cmake --build "$dir" -j "$jobs"
}

# The tests leave part of the machine idle: the end-to-end tests wait on
# their desktops, and those that measure a fixed time run beside few others
# or none. So the sanitizer, thread and fuzzer builds are compiled from the
# start, one after the other, at the lowest priority: they take the time the
# normal build and the tests leave, and the tests keep the processor whenever
# they want it. Each leaves its status in DIR/build-status, and its output in
# DIR/build.log.
LATER_BUILDS=(build-sanitize build-thread build-fuzz)
later_builds() {
  renice -n 19 -p "$BASHPID" >/dev/null
  local dir status
  for dir in "${LATER_BUILDS[@]}"; do
    status=0
    mkdir -p "$dir"
    "build_${dir#build-}" >"$dir/build.log" 2>&1 || status=$?
    echo "$status" >"$dir/build-status"
  done
}
# wait_built DIR: waits for DIR's build from later_builds; fails as it did.
wait_built() {
  local dir=$1
  while [ ! -f "$dir/build-status" ]; do
    if ! kill -0 "$builder" 2>/dev/null; then
      [ -f "$dir/build-status" ] || echo 1 >"$dir/build-status"
      break
    fi
    sleep 1
  done
  return "$(cat "$dir/build-status")"
}

# One line per build: "NAME: P passed, F failed of N tests; built in B s, tested in T s".
summary=""
note_summary() {
  local name=$1 dir=$2 counts=""
  # A build that failed left no ctest.log.
  if [ -f "$dir/ctest.log" ]; then
    counts=$(sed -n 's/^[0-9]*% tests passed, \([0-9]*\) tests\{0,1\} failed out of \([0-9]*\)$/\1 \2/p' "$dir/ctest.log" | tail -n 1)
  fi
  local line="$name:"
  if [ -n "$counts" ]; then
    set -- $counts
    # ctest counts a test that skipped itself (one that needs root, say) as
    # passed; it lists those under "did not run".
    local skipped
    skipped=$(sed -n '/^The following tests did not run:/,/^$/p' "$dir/ctest.log" | grep -c '(Skipped)$' || true)
    line+=" $(($2 - $1 - skipped)) passed, $skipped skipped, $1 failed of $2 tests;"
  else
    line+=" no test ran;"
  fi
  local built tested
  built=$(cat "$dir/build-seconds" 2>/dev/null || echo "?")
  tested=$(cat "$dir/test-seconds" 2>/dev/null || echo "-")
  summary+="$line built in $built s, tested in $tested s"$'\n'
}

# first_error LOG: the first error in a build's output, a few lines before it
# and those after it: a compiler's or linker's "error:", Ninja's "FAILED:"
# (which comes before the failed command's output), make's "***" or a
# "CMake Error" (a configure step, the build-order check). One error often
# brings many more, and the build goes on with other files after it, so the
# log's end seldom shows the cause; a log that names none ends with its last
# lines.
first_error() {
  local log=$1 line
  line=$(grep -n -m 1 -E 'error:|^FAILED:|\*\*\* |^CMake Error' "$log" | cut -d: -f1 || true)
  if [ -n "$line" ]; then
    sed -n "$((line > 5 ? line - 5 : 1)),$((line + 40))p" "$log"
  else
    tail -n 60 "$log"
  fi
}

# Never fails: it runs where a build or its tests already have, and the run
# must still reach the summary.
failures=""
note_failures() {
  local dir=$1 log=$1/ctest.log
  if [ ! -f "$log" ]; then
    if [ -s "$dir/build.log" ]; then
      failures+="$dir: did not build; the first error ($dir/build.log holds the whole output):"$'\n'
      failures+="$(first_error "$dir/build.log")"$'\n'
    else
      failures+="$dir: did not build"$'\n'
    fi
    return 0
  fi
  failures+="$dir:"$'\n'"$(sed -n '/The following tests FAILED/,$p' "$log")"$'\n'
  # What each failed test printed (ctest shows it after the test's line).
  failures+="$(grep -A 40 -E '\*\*\*(Failed|Exception|Timeout|Not Run)' "$log" | tail -n 150 || true)"$'\n'
  return 0
}

status=0
for dir in build build-sanitize build-thread build-fuzz; do
  rm -f "$dir/ctest.log" "$dir/build-seconds" "$dir/test-seconds" "$dir/build-status" "$dir/build.log"
done
# in_background_group COMMAND...: starts COMMAND in the background, in a
# process group of its own (where it keeps the default handling of SIGINT that
# a background command of a script without job control loses); its process
# id is then $!.
in_background_group() {
  set -m
  "$@" &
  set +m
}
# in_own_group COMMAND...: runs COMMAND so and waits for it. The shell runs a
# trap only once the command in the foreground has ended, but at once when it
# is waiting for one in the background: so a signal to the script ends the
# builds and tests under way at once.
in_own_group() {
  in_background_group "$@"
  wait "$!"
}
# The process ids below this script, its own subshell's left out: read from
# /proc at the time, so that an id that no longer belongs to a process of the
# run is never signalled. Processes that have ended and wait for their parent
# to reap them are left out.
descendants() {
  local -A children=()
  local stat line pid fields
  for stat in /proc/[0-9]*/stat; do
    { read -r line <"$stat"; } 2>/dev/null || continue
    pid=${stat#/proc/}
    pid=${pid%/stat}
    # Fields after the command's name, which may hold spaces and brackets:
    # state, parent.
    read -r -a fields <<<"${line##*) }"
    [ "${fields[0]}" = Z ] || children[${fields[1]}]+=" $pid"
  done
  local queue=("$$") found=() parent child
  while [ ${#queue[@]} -gt 0 ]; do
    parent=${queue[0]}
    queue=("${queue[@]:1}")
    for child in ${children[$parent]:-}; do
      [ "$child" = "$BASHPID" ] && continue
      found+=("$child")
      queue+=("$child")
    done
  done
  echo "${found[@]}"
}
# Ends every process below the script: SIGTERM, and SIGKILL to what is left
# after 10 s. Asked again each round, as a test runner may start another
# program while it ends.
end_descendants() {
  local pids deadline=$((SECONDS + 10)) signal=TERM
  while pids=$(descendants) && [ -n "$pids" ]; do
    [ "$SECONDS" -ge "$deadline" ] && signal=KILL
    # shellcheck disable=SC2086
    kill -s "$signal" $pids 2>/dev/null || true
    sleep 0.2
  done
}
trap end_descendants EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
builder=""
if [ "${1:-}" != "--quick" ]; then
  in_background_group later_builds
  builder=$!
fi
echo "== tests"
# The normal build's output stays on the terminal and is kept in
# build/build.log, for the failures at the end.
logged_build_normal() { build_normal 2>&1 | tee build/build.log; }
mkdir -p build
{ in_own_group logged_build_normal && timed build/test-seconds run_tests build; } || { status=1; note_failures build; }
note_summary "normal build" build
if [ -n "$builder" ]; then
  echo "== tests with AddressSanitizer and UndefinedBehaviorSanitizer"
  { wait_built build-sanitize \
    && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      timed build-sanitize/test-seconds run_tests build-sanitize; } \
    || { status=1; note_failures build-sanitize; }
  note_summary "AddressSanitizer and UndefinedBehaviorSanitizer build" build-sanitize
  # The thread tests wait mostly on one whole-application run, which keeps
  # about two processors busy, and each of the five fuzzers keeps one busy for
  # its fixed time: on a machine with room for both (eight processors) the
  # fuzzers run beside the thread tests, their output kept for after them.
  run_fuzzers() { wait_built build-fuzz && timed build-fuzz/test-seconds run_tests build-fuzz; }
  fuzz_beside=""
  if [ "$jobs" -ge 8 ]; then
    test_jobs=$((jobs - 3)) in_background_group run_fuzzers >/dev/null
    fuzz_beside=$!
  fi
  echo "== thread tests with ThreadSanitizer"
  # The suppressions file hides every data-race report (an access after a
  # free included) with a frame of a library it names (fontconfig, today)
  # anywhere in it: in either access's stack, where the memory was allocated
  # or lies, or where a thread was started. Any other report, also one of
  # another kind (a thread leak, a misused mutex, an unsafe call in a signal
  # handler, a lock-order inversion) with that library in it, fails the test
  # (a test program, or the application it runs, exits non-zero).
  # The reports go to files, as the application's own output is not kept.
  # GLib's slice allocator hands pieces of one thread's slabs to other
  # threads under locks ThreadSanitizer cannot see; with plain malloc it
  # sees each allocation for what it is.
  rm -rf build-thread/thread-reports && mkdir -p build-thread/thread-reports
  { wait_built build-thread \
    && G_SLICE=always-malloc TSAN_OPTIONS="suppressions=$PWD/tools/thread_sanitizer.supp second_deadlock_stack=1 log_path=$PWD/build-thread/thread-reports/report" \
      timed build-thread/test-seconds run_tests build-thread -E '_NOT_BUILT$'; } || {
      status=1
      note_failures build-thread
      failures+="$(cat build-thread/thread-reports/report.* 2>/dev/null | head -n 200 || true)"$'\n'
    }
  note_summary "ThreadSanitizer build (thread suites)" build-thread
  echo "== fuzzers"
  fuzz_status=0
  if [ -n "$fuzz_beside" ]; then
    wait "$fuzz_beside" || fuzz_status=$?
    [ -f build-fuzz/ctest.log ] && cat build-fuzz/ctest.log
  else
    run_fuzzers || fuzz_status=$?
  fi
  [ "$fuzz_status" -eq 0 ] || { status=1; note_failures build-fuzz; }
  note_summary "fuzzers" build-fuzz
fi
if [ -n "$failures" ]; then
  echo "== what failed"
  printf '%s' "$failures"
fi
echo "== summary"
printf '%s' "$summary"
exit $status
