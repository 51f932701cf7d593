#!/bin/sh
# Builds the CRC benchmark if needed, runs it and prints the throughputs and
# the ratios that matter, each on a line of its own: the CRC core against
# zlib's crc32, and file_crc32() against a plain read() of the same
# page-cached file (64 MiB first, then the smaller sizes), with the two ways
# of reading a file for its CRC against read() as well, and file_crc32()
# against read() for files written 4 KiB at a time, as a mailer writes them.
# The ratios at 64 MiB and 1 MiB are shown against their goals (at least
# 1.0 and 0.9). TMPDIR chooses the file system of the files (default /tmp).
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

# What the machine offers and how busy it is.
flags=$(grep -m1 '^flags' /proc/cpuinfo 2>/dev/null | tr ' ' '\n' |
        grep -E '^(pclmulqdq|avx|avx2|avx512f|avx512bw|avx512vl|vpclmulqdq)$' | tr '\n' ' ' || true)
echo "cpu flags:                     ${flags:-unknown}"
echo "load before:                   $(cut -d' ' -f1-3 /proc/loadavg 2>/dev/null || echo unknown)"
fdir=${TMPDIR:-/tmp}
echo "files in:                      $fdir ($(df -PT "$fdir" 2>/dev/null | awk 'NR == 2 { print $2 }') file system)"

# The methods in the order the program lists them, narrowest first.
methods=$("$build/bench/bench_crc32" --benchmark_list_tests=true | sed -n 's|^BM_method/||p' | tr '\n' ' ')

out=$(mktemp)
trap 'rm -f "$out"' EXIT
# Repetitions in random order, so that a slow spell of the machine does not
# fall on one benchmark only; the medians are compared.
"$build/bench/bench_crc32" --benchmark_repetitions="$reps" \
    --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true \
    --benchmark_format=csv >"$out" 2>/dev/null
echo "load after:                    $(cut -d' ' -f1-3 /proc/loadavg 2>/dev/null || echo unknown)"

awk -F, -v methods="$methods" '
    function gbs(name) { return bps[name] / 1e9 }
    function size_name(kib) { return kib >= 1024 ? (kib / 1024) " MiB" : kib " KiB" }
    $1 ~ /_median"?$/ {
        name = $1; gsub(/"/, "", name); sub(/_median$/, "", name)
        bps[name] = $6
        if (name ~ /^BM_plain_read\//) { k = name; sub(/^BM_plain_read\//, "", k); sizes[++ns] = k + 0 }
        if (name ~ /^BM_plain_read_mailer\//) { k = name; sub(/^BM_plain_read_mailer\//, "", k); msizes[++nms] = k + 0 }
    }
    END {
        nm = split(methods, method, " ")
        printf "%-40s %7.2f GB/s\n", "CRC core, 64 MiB buffer", gbs("BM_crc32_core")
        printf "%-40s %7.2f GB/s\n", "CRC core, 256 KiB pieces", gbs("BM_crc32_core_cached")
        printf "%-40s %7.2f GB/s\n", "zlib crc32, 64 MiB buffer", gbs("BM_zlib_crc32")
        for (i = 1; i <= nm; i++) {
            printf "%-40s %7.2f GB/s\n", "method " method[i] ", 64 MiB", gbs("BM_method/" method[i])
            printf "%-40s %7.2f GB/s\n", "method " method[i] ", 256 KiB", gbs("BM_method_cached/" method[i])
        }
        # the sizes from the largest (the one that counts) down
        for (i = 1; i <= ns; i++)
            for (j = i + 1; j <= ns; j++)
                if (sizes[j] > sizes[i]) { t = sizes[i]; sizes[i] = sizes[j]; sizes[j] = t }
        for (i = 1; i <= nms; i++)
            for (j = i + 1; j <= nms; j++)
                if (msizes[j] > msizes[i]) { t = msizes[i]; msizes[i] = msizes[j]; msizes[j] = t }
        for (i = 1; i <= ns; i++) {
            k = sizes[i]; s = size_name(k)
            printf "%-40s %7.2f GB/s\n", "read(), " s, gbs("BM_plain_read/" k)
            printf "%-40s %7.2f GB/s\n", "file_crc32, " s, gbs("BM_file_crc32/" k)
            printf "%-40s %7.2f GB/s\n", "CRC by reading, " s, gbs("BM_file_crc_way/read/" k)
            printf "%-40s %7.2f GB/s\n", "CRC by mapping, " s, gbs("BM_file_crc_way/map/" k)
        }
        for (i = 1; i <= nms; i++) {
            k = msizes[i]; s = size_name(k)
            printf "%-40s %7.2f GB/s\n", "read(), 4 KiB writes, " s, gbs("BM_plain_read_mailer/" k)
            printf "%-40s %7.2f GB/s\n", "file_crc32, 4 KiB writes, " s, gbs("BM_file_crc32_mailer/" k)
        }
        if (bps["BM_zlib_crc32"] > 0)
            printf "%-40s %7.2f\n", "core / zlib", bps["BM_crc32_core"] / bps["BM_zlib_crc32"]
        for (i = 1; i <= ns; i++) {
            k = sizes[i]; s = size_name(k); r = bps["BM_plain_read/" k]
            if (r <= 0) continue
            v = bps["BM_file_crc32/" k] / r
            goal = 0; if (k == 65536) goal = 1.0; if (k == 1024) goal = 0.9
            printf "%-40s %7.2f", "file_crc32 / read, " s, v
            if (goal > 0) printf "   (goal >= %.1f: %s)", goal, (v >= goal ? "met" : "NOT met")
            printf "\n"
        }
        for (i = 1; i <= nms; i++) {
            k = msizes[i]; s = size_name(k); r = bps["BM_plain_read_mailer/" k]
            if (r <= 0) continue
            printf "%-40s %7.2f\n", "file_crc32 / read, 4 KiB writes, " s, bps["BM_file_crc32_mailer/" k] / r
        }
        for (i = 1; i <= ns; i++) {
            k = sizes[i]; s = size_name(k); r = bps["BM_plain_read/" k]
            if (r <= 0) continue
            printf "%-40s %7.2f\n", "by reading / read, " s, bps["BM_file_crc_way/read/" k] / r
            printf "%-40s %7.2f\n", "by mapping / read, " s, bps["BM_file_crc_way/map/" k] / r
        }
    }' "$out"
