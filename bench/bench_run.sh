#!/usr/bin/env bash
# Whole-run benchmark of moxtp: one run over COUNT received TICs (files of
# 4 KiB to 1 MiB, random sizes and bytes, fixed seed) in one area with LINKS
# linked systems; the floor of that run (bench_floor: only the file work the
# run cannot avoid); and the same moxtp run with STOPDUP and a DUP file of
# DUPS earlier entries. Prints its figures; checks only that each run did the
# whole job, so that the figures mean something.
#
# Environment: COUNT (2000), LINKS (20), DUPS (100000), SEED (1),
# LIMIT (seconds one moxtp run may take before it is stopped, 120),
# TIME_V (GNU time for peak memory, default /usr/bin/time; "none" measures
# with getrusage through bench_floor instead),
# BUILD (build directory, default build/), MOXTP (the moxtp to measure,
# default the build's), BENCH_DIR (where the trees go; default /dev/shm when
# it has room, else /tmp). Everything it makes is removed at the end.
#
# A moxtp run that reaches LIMIT is stopped; its figures then cover the
# TICs it finished (counted by its " Deleting" log lines) and say so.
set -euo pipefail

src=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$src/build}
count=${COUNT:-2000}
links=${LINKS:-20}
dups=${DUPS:-100000}
seed=${SEED:-1}
limit=${LIMIT:-120}
time_v=${TIME_V:-/usr/bin/time}

# ---- build ---------------------------------------------------------------------
if [ ! -f "$build/CMakeCache.txt" ] || grep -q '^MOXT_BENCH:BOOL=OFF' "$build/CMakeCache.txt"; then
    cmake -S "$src" -B "$build" -DMOXT_BENCH=ON >/dev/null
fi
cmake --build "$build" -j8 --target moxtp bench_floor >/dev/null
moxtp=${MOXTP:-$build/moxtp}
floor=$build/bench/bench_floor
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")
build_type=${build_type:-RelWithDebInfo}
sanitized=$(sed -n 's/^MOXT_SANITIZE:BOOL=//p' "$build/CMakeCache.txt")

# ---- where ---------------------------------------------------------------------
# The data set is about COUNT * 526 KiB; each run hard-links it into a fresh
# inbound, so one copy (plus the run's small files) is all the room needed.
need_kb=$(( count * 530 + 200000 ))
if [ -n "${BENCH_DIR:-}" ]; then
    base=$BENCH_DIR
elif [ -d /dev/shm ] && [ -w /dev/shm ] && [ "$(df -Pk /dev/shm | awk 'NR == 2 { print $4 }')" -gt "$need_kb" ]; then
    base=/dev/shm
else
    base=/tmp
fi
work=$(mktemp -d "$base/moxt-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
fs=$(df -PT "$work" 2>/dev/null | awk 'NR == 2 { print $2 }' || true)

echo "moxtp whole-run benchmark"
if [ -n "${MOXTP:-}" ]; then
    echo "  moxtp:     $moxtp (given by MOXTP)"
else
    echo "  moxtp:     $moxtp ($build_type, sanitizer ${sanitized:-OFF})"
fi
echo "  trees in:  $work (${fs:-unknown} file system)"
echo "  data set:  $count received TICs, files of 4 KiB to 1 MiB (seed $seed), area BENCH, $links linked systems"

set=$work/set
mkdir -p "$set"
t0=$(date +%s.%N)
"$floor" prepare "$set" "$count" "$seed"
t1=$(date +%s.%N)
bytes=$(find "$set" -name 'FB*.ZIP' -printf '%s\n' | awk '{ s += $1 } END { printf "%.0f", s }')
awk -v b="$bytes" -v t0="$t0" -v t1="$t1" \
    'BEGIN { printf "  made:      %.1f MiB of files in %.1f s\n", b / 1048576, t1 - t0 }'

# ---- helpers --------------------------------------------------------------------
node=$work/node

# A fresh node tree with the whole data set in its inbound.
fresh_node() {
    rm -rf "$node"
    mkdir -p "$node"/{inb,hold,qdir,tmp,outb,area,dup}
    ln "$set"/* "$node/inb/"
}

# TIC.CFG for the node; "$1" = extra global statements.
write_cfg() {
    {
        echo "NET 234"
        echo "NODE 5"
        echo "TZ EST5EDT"
        echo "IN $node/inb"
        echo "HOLD $node/hold"
        echo "QDIR $node/qdir"
        echo "TEMP $node/tmp"
        echo "CRC"
        printf '%b' "$1"
        echo "ZONE 1 $node/outb"
        echo "AREA $node/area BENCH"
        echo "1:234/1 hubpw *"
        for ((k = 101; k < 101 + links; k++)); do echo "1:234/$k pw$k"; done
    } >"$node/TIC.CFG"
}

# measure <label> <command...>: runs the command in the node tree, stopped
# after LIMIT seconds, and sets WALL (seconds), PEAK (KiB of maximum resident
# set size) and STOPPED (1 when LIMIT stopped it).
measure() {
    local label=$1
    shift
    set -- timeout "$limit" "$@"
    local start end rc=0
    start=$(date +%s.%N)
    if [ -x "$time_v" ] && "$time_v" -v true >/dev/null 2>&1; then
        (cd "$node" && "$time_v" -v -o "$work/time.txt" "$@" >"$work/$label.log" 2>"$work/$label.err") || rc=$?
        PEAK=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/time.txt")
        PEAK_HOW="$time_v -v"
    else
        (cd "$node" && "$floor" measure "$@" >"$work/$label.log" 2>"$work/$label.err") || rc=$?
        PEAK=$(sed -n 's/.*maxrss_kb=\([0-9]*\).*/\1/p' "$work/$label.err" | tail -n 1)
        PEAK_HOW="getrusage (bench_floor measure)"
    fi
    end=$(date +%s.%N)
    WALL=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')
    STOPPED=0
    if [ "$rc" -eq 124 ]; then
        STOPPED=1
    elif [ "$rc" -ne 0 ]; then
        echo "!! $label ended with exit code $rc" >&2
        tail -n 20 "$work/$label.log" "$work/$label.err" >&2 || true
        exit 1
    fi
}

count_files() {
    find "$1" -maxdepth 1 -type f -iname "$2" | wc -l
}

# The received TICs a moxtp run finished (its " Deleting" lines).
finished() {
    grep -c ' MOXT Deleting ' "$work/$1.log" || true
}

# Checks that a run did the whole job.
check_run() {
    local label=$1
    [ "$STOPPED" -eq 1 ] && return 0
    local in hold flo_lines files
    in=$(find "$node/inb" -maxdepth 1 -type f | wc -l)
    hold=$(count_files "$node/hold" '*.tic')
    files=$(count_files "$node/area" 'FB*.ZIP')
    flo_lines=$(cat "$node"/outb/*.FLO | wc -l)
    if [ "$in" -ne 0 ] || [ "$hold" -ne $((count * links)) ] || [ "$files" -ne "$count" ] ||
        [ "$flo_lines" -ne $((count * links * 2)) ]; then
        echo "!! $label did not do the whole job: inbound $in left, $files files in the area," \
            "$hold control files, $flo_lines FLO lines" >&2
        exit 1
    fi
    if [ -f "$work/$label.log" ] && grep -q '^!' "$work/$label.log"; then
        echo "!! $label logged errors:" >&2
        grep '^!' "$work/$label.log" | head -n 5 >&2
        exit 1
    fi
}

# report <label> [<TICs done>]
report() {
    local done=${2:-$count}
    awk -v l="$1" -v w="$WALL" -v n="$done" -v p="$PEAK" -v all="$count" -v s="$STOPPED" -v lim="$limit" 'BEGIN {
        printf "  %-34s %9.3f s  %9.1f TICs/s  peak %8.1f MiB", l, w, n / w, p / 1024
        if (s == 1) printf "   STOPPED at %d s after %d of %d TICs", lim, n, all
        printf "\n"
    }'
}

# ratio <label> <seconds per TIC, a> <seconds per TIC, b> <a stopped> <b stopped>
# A stopped run's cost per TIC covers only the part it finished.
ratio() {
    awk -v l="$1" -v a="$2" -v b="$3" -v sa="$4" -v sb="$5" 'BEGIN {
        mark = "   "; note = ""
        if (sa == 1 || sb == 1) { mark = " ~ "; note = "   (per TIC, over the part of each run that finished)" }
        printf "  %-34s%s%6.2f%s\n", l, mark, a / b, note
    }'
}

echo
echo "Runs (wall time, received TICs per second, peak resident memory):"

# ---- 1. moxtp ------------------------------------------------------------------
fresh_node
write_cfg ""
measure moxtp "$moxtp" "/C$node/TIC.CFG"
check_run moxtp
done_moxtp=$(finished moxtp)
stopped_moxtp=$STOPPED
per_moxtp=$(awk -v w="$WALL" -v n="$done_moxtp" 'BEGIN { print (n > 0 ? w / n : w) }')
report "moxtp" "$done_moxtp"
peak_how=$PEAK_HOW

# ---- 2. the floor ---------------------------------------------------------------
fresh_node
measure floor "$floor" run "$node/inb" "$node/area" "$node/hold" "$node/outb" "$links"
check_run floor
per_floor=$(awk -v w="$WALL" -v n="$count" 'BEGIN { print w / n }')
report "floor (unavoidable file work)"

# ---- 3. moxtp with STOPDUP and a long DUP file -------------------------------------
fresh_node
write_cfg "STOPDUP $node/dup\nCRC2DUP\n"
awk -v n="$dups" 'BEGIN { for (i = 1; i <= n; i++) printf "OLD%05d.ZIP %X\r\n", i, (i * 2654435761) % 4294967296 }' \
    >"$node/dup/BENCH.DUP"
measure moxtp-dup "$moxtp" "/C$node/TIC.CFG"
check_run moxtp-dup
done_dup=$(finished moxtp-dup)
dup_lines=$(wc -l <"$node/dup/BENCH.DUP")
# A stopped run may have recorded the file it was forwarding when stopped.
if [ "$dup_lines" -ne $((dups + done_dup)) ] && { [ "$STOPPED" -eq 0 ] || [ "$dup_lines" -ne $((dups + done_dup + 1)) ]; }; then
    echo "!! the DUP file holds $dup_lines lines after $done_dup TICs" >&2
    exit 1
fi
stopped_dup=$STOPPED
per_dup=$(awk -v w="$WALL" -v n="$done_dup" 'BEGIN { print (n > 0 ? w / n : w) }')
report "moxtp, STOPDUP, $dups DUP entries" "$done_dup"

echo
echo "Ratios:"
ratio "moxtp / floor" "$per_moxtp" "$per_floor" "$stopped_moxtp" 0
ratio "moxtp with STOPDUP / moxtp" "$per_dup" "$per_moxtp" "$stopped_dup" "$stopped_moxtp"
echo
echo "A complete moxtp run writes $((count * links)) control files and $((count * links * 2)) FLO lines;"
echo "peak memory measured with $peak_how; wall time from the shell's clock."
