#!/bin/sh
# Builds the CRC benchmark if needed, runs it and prints the throughputs and
# the two ratios that matter: the CRC core against zlib's crc32, and
# file_crc32() against a plain read() of the same page-cached file.
# Usage: bench/crc_ratio.sh [build-dir] [repetitions]
set -eu
src=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$src/build"}
reps=${2:-5}

if [ ! -x "$build/bench/bench_crc32" ]; then
    cmake -S "$src" -B "$build" -DMOXT_BENCH=ON >/dev/null
fi
cmake --build "$build" -j8 --target bench_crc32 >/dev/null
if [ ! -x "$build/bench/bench_crc32" ]; then
    echo "bench_crc32 was not built (Google Benchmark or zlib missing?)" >&2
    exit 1
fi

out=$(mktemp)
trap 'rm -f "$out"' EXIT
# Repetitions in random order, so that a slow spell of the machine does not
# fall on one benchmark only; the medians are compared.
"$build/bench/bench_crc32" --benchmark_repetitions="$reps" \
    --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true \
    --benchmark_format=csv >"$out" 2>/dev/null

awk -F, '
    $1 ~ /_median"?$/ {
        name = $1; gsub(/"/, "", name); sub(/_median$/, "", name)
        bps[name] = $6
    }
    END {
        n = split("BM_crc32_core BM_crc32_core_cached BM_crc32_table BM_zlib_crc32 BM_plain_read BM_file_crc32", order, " ")
        for (i = 1; i <= n; i++)
            if (order[i] in bps) printf "%-20s %6.2f GB/s\n", order[i], bps[order[i]] / 1e9
        if (bps["BM_zlib_crc32"] > 0)
            printf "core / zlib          %6.2f\n", bps["BM_crc32_core"] / bps["BM_zlib_crc32"]
        if (bps["BM_plain_read"] > 0)
            printf "file_crc32 / read    %6.2f\n", bps["BM_file_crc32"] / bps["BM_plain_read"]
    }' "$out"
