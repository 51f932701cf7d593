#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer with AddressSanitizer and
# UndefinedBehaviorSanitizer, in build-fuzz/) and runs each for the given
# number of seconds (default 60), FUZZ_JOBS targets at a time (default: as
# many as there are cores). FUZZ_TARGETS may name a subset ("ctlfile dup").
#
# Each target starts from its committed seeds (fuzz/corpus/<target>/) and the
# inputs that earlier runs found (build-fuzz/corpus/<target>/, where new
# inputs go; the committed seeds are never changed). A crash, a leak, a
# sanitizer report, a broken check or a timeout is a finding: the input that
# caused it is kept in build-fuzz/findings/<target>/ and the script ends with
# exit code 1. The whole output of a target is in build-fuzz/logs/<target>.log.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
case "$seconds" in
    '' | *[!0-9]*) echo "usage: $0 [seconds]" >&2; exit 2 ;;
esac
all_targets="ctlfile records dup flo netmail config moxtp filefix"
targets=${FUZZ_TARGETS:-$all_targets}
cores=$(nproc 2>/dev/null || echo 2)
jobs=${FUZZ_JOBS:-$cores}

command -v clang++ >/dev/null || { echo "fuzz.sh: clang++ is missing (Debian: apt-get install clang libclang-rt-14-dev)" >&2; exit 2; }
build=build-fuzz
echo "== building the fuzz targets in $build"
CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DMOXT_FUZZ=ON -DMOXT_TESTS=OFF -DMOXT_BENCH=OFF >/dev/null
cmake --build "$build" -j "$cores" >/dev/null

# Every scratch node tree of this run lies below one directory, removed at
# the end (a crashing target cannot remove its own).
shm=/dev/shm
[ -w "$shm" ] || shm=${TMPDIR:-/tmp}
scratch=$(mktemp -d "$shm/moxt_fuzz_run.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

run_target() {
    local t=$1
    local corpus=$build/corpus/$t findings=$build/findings/$t log=$build/logs/$t.log
    mkdir -p "$corpus" "$findings" "$build/logs" "$scratch/$t"
    local rc=0
    MOXT_FUZZ_DIR="$scratch/$t" \
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -max_len=8192 -print_final_stats=1 -artifact_prefix="$PWD/$findings/" \
        "$corpus" "fuzz/corpus/$t" >"$log" 2>&1 || rc=$?
    echo "$rc" >"$build/logs/$t.rc"
}

echo "== fuzzing each target for ${seconds}s ($jobs at a time): $targets"
running=0
for t in $targets; do
    [ -f "fuzz/fuzz_$t.cpp" ] || { echo "fuzz.sh: no target $t" >&2; exit 2; }
    run_target "$t" &
    running=$((running + 1))
    if [ "$running" -ge "$jobs" ]; then
        wait -n || true
        running=$((running - 1))
    fi
done
wait

status=0
printf '%-9s %12s %10s  %s\n' target executions exec/s result
for t in $targets; do
    log=$build/logs/$t.log
    rc=$(cat "$build/logs/$t.rc")
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
    if [ "$rc" = 0 ]; then
        result="no finding"
    else
        status=1
        what=$(grep -m1 -E '^==[0-9]+==ERROR|^==moxt fuzz== FINDING|runtime error|ALARM|out-of-memory|deadly signal' "$log" || true)
        result="FINDING (exit $rc): ${what:-see $log}; input in $build/findings/$t/"
    fi
    printf '%-9s %12s %10s  %s\n' "$t" "${execs:-?}" "${rate:-?}" "$result"
done
exit $status
