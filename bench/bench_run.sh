#!/usr/bin/env bash
# Whole-run benchmark of moxtp, in three series.
#
# FLO series: a run over COUNT received TICs (files of 4 KiB to 1 MiB,
# random sizes and bytes, fixed seed) in one area with LINKS linked systems;
# the floor of that run (bench_floor: only the file work the run cannot
# avoid, every FLO append under the system's busy flag as the run's), and
# the floor without the busy flags; and the same moxtp run with STOPDUP and
# a DUP file of DUPS earlier entries. REPEAT rounds, each running the four
# in turn; the median of each is taken. Then how long one moxtp run (and
# the reference's) holds busy flags: one more run with bench/flag_hold.cpp
# loaded gives the flags made, the longest hold and all holds together.
#
# Fido series: runs in Fido mode (attaches by netmail) over FIDO_SMALL and
# FIDO_LARGE received TICs of the same data set to FIDO_LINKS systems, with
# MAIL empty and with FIDO_MAIL messages of other programs in it, HOLD empty
# at the start; and over FIDO_SMALL TICs with FIDO_LEFT control files of an
# earlier run in HOLD (some still attached in MAIL), MAIL otherwise empty or
# full. REPEAT rounds, each running the six in turn, and the median of each
# is taken. Its ratios: the cost per file at FIDO_LARGE against FIDO_SMALL,
# and the cost with the full MAIL against the empty one, with HOLD empty and
# with the earlier run's control files.
#
# Memory series: the peak resident memory of a run over one received file
# of MEM_FILE_MIB MiB, of a run over COUNT TICs to LINKS systems, and of a
# run that finds a received control file of MEM_CTL_BYTES bytes (which is
# refused unread); each against its goal of at most MEM_GOAL_MIB MiB, with
# the reference moxtp's peak beside it. The first two runs are the compared
# runs of both moxtps (COMPARE=1), so each figure comes from a run that made
# the same files as the reference; the refused control file is checked to
# be set aside with its log line, its file left in IN, nothing sent.
#
# Checks that each run did the whole job, so that the figures mean
# something, and (COMPARE=1) that the measured moxtp makes the same files as
# a reference moxtp built from the revision BASELINE: both run on node trees
# made the same way at the same path, under one frozen wall clock (the
# LD_PRELOAD shim bench/frozen_clock.cpp), and every file (names and bytes,
# so the order of FLO lines and the stored messages too), the log and the
# exit code must be the same (in Fido mode also with control files and
# attaches that earlier runs left, for a PassThru area, and for a run that
# releases held files). Prints every ratio at the end, one a line.
#
# Environment: SERIES (which series to run: flo, fido, mem or all; default all),
# MEM_FILE_MIB (1024), MEM_CTL_BYTES (100000000), MEM_GOAL_MIB (24),
# COUNT (2000), LINKS (20), DUPS (100000), SEED (1),
# FIDO_SMALL (500), FIDO_LARGE (2000), FIDO_LINKS (5), FIDO_MAIL (10000),
# FIDO_LEFT (control files of an earlier run in HOLD, 2000),
# REPEAT (rounds of each series, 15: a ratio of two medians needs many rounds
# to stand above the noise of single runs),
# COMPARE (1: compare with the reference; 0: measure only),
# BASELINE (the reference revision; default the merge base of HEAD and main,
# else 41a65cc), REF_MOXTP (a reference moxtp to use instead of building
# one), COMPARE_COUNT (received TICs of each comparison, 300), LEFTOVERS
# (control files earlier runs left in HOLD, with some of their attaches, in
# the Fido comparison, 120),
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
series=${SERIES:-all}
mem_file_mib=${MEM_FILE_MIB:-1024}
mem_ctl_bytes=${MEM_CTL_BYTES:-100000000}
mem_goal_mib=${MEM_GOAL_MIB:-24}
fido_small=${FIDO_SMALL:-500}
fido_large=${FIDO_LARGE:-2000}
fido_links=${FIDO_LINKS:-5}
fido_mail=${FIDO_MAIL:-10000}
fido_left=${FIDO_LEFT:-2000}
repeat=${REPEAT:-15}
compare=${COMPARE:-1}
# The reference: by default the main this branch has last taken in (where it
# started from, or the main it last merged), so that the comparison shows
# what the branch changed and not what main did meanwhile.
baseline=${BASELINE:-$(git -C "$src" merge-base HEAD main 2>/dev/null | cut -c1-12 || true)}
baseline=${baseline:-41a65cc}
compare_count=${COMPARE_COUNT:-300}
leftovers=${LEFTOVERS:-120}

case $series in
flo) run_flo=1 run_fido=0 run_mem=0 ;;
fido) run_flo=0 run_fido=1 run_mem=0 ;;
mem) run_flo=0 run_fido=0 run_mem=1 ;;
all) run_flo=1 run_fido=1 run_mem=1 ;;
*)
    echo "SERIES must be flo, fido, mem or all" >&2
    exit 2
    ;;
esac

# ---- build ---------------------------------------------------------------------
if [ ! -f "$build/CMakeCache.txt" ] || grep -q '^MOXT_BENCH:BOOL=OFF' "$build/CMakeCache.txt"; then
    cmake -S "$src" -B "$build" -DMOXT_BENCH=ON >/dev/null
fi
cmake --build "$build" -j8 --target moxtp bench_floor bench_frozen_clock bench_flag_hold >/dev/null
moxtp=${MOXTP:-$build/moxtp}
floor=$build/bench/bench_floor
frozen_clock=$build/bench/frozen_clock.so
flag_hold=$build/bench/flag_hold.so
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")
build_type=${build_type:-RelWithDebInfo}
sanitized=$(sed -n 's/^MOXT_SANITIZE:BOOL=//p' "$build/CMakeCache.txt")

# ---- where ---------------------------------------------------------------------
# The data set is about 526 KiB a file, as many files as the largest run
# takes; each run hard-links its part into a fresh inbound, so one copy (plus
# the runs' small files) is all the room needed.
set_count=0
take_max() { [ "$1" -gt "$set_count" ] && set_count=$1; return 0; }
[ "$run_flo" -eq 1 ] && take_max "$count"
[ "$run_fido" -eq 1 ] && take_max "$fido_small" && take_max "$fido_large"
[ "$run_mem" -eq 1 ] && take_max "$count"
[ "$compare" -eq 1 ] && take_max $((compare_count * 2))
need_kb=$(( set_count * 530 + 400000 ))
# the large file and the large control file (and the reference run's copy
# of its lines)
[ "$run_mem" -eq 1 ] && need_kb=$(( need_kb + mem_file_mib * 1024 + mem_ctl_bytes / 1024 * 3 ))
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
echo "  data set:  $set_count received TICs, files of 4 KiB to 1 MiB (seed $seed), area BENCH; each run takes the first ones"
load_start=$(cut -d' ' -f1-3 /proc/loadavg 2>/dev/null || echo unknown)
echo "  machine:   $(nproc 2>/dev/null || echo '?') cores, load average $load_start at the start"

set=$work/set
mkdir -p "$set"
t0=$(date +%s.%N)
"$floor" prepare "$set" "$set_count" "$seed"
t1=$(date +%s.%N)
bytes=$(find "$set" -name 'FB*.ZIP' -printf '%s\n' | awk '{ s += $1 } END { printf "%.0f", s }')
awk -v b="$bytes" -v t0="$t0" -v t1="$t1" \
    'BEGIN { printf "  made:      %.1f MiB of files in %.1f s\n", b / 1048576, t1 - t0 }'

# ---- helpers --------------------------------------------------------------------
node=$work/node
set_files=("$set"/FB*.ZIP)
set_tics=("$set"/RX*.TIC)

# A fresh node tree with the first "$1" (COUNT) files of the data set and
# their TICs in its inbound, linked in the same order every time.
fresh_node() {
    local n=${1:-$count}
    rm -rf "$node"
    mkdir -p "$node"/{inb,hold,qdir,tmp,outb,area,dup,mail}
    if [ "$n" -gt 0 ]; then ln -t "$node/inb/" -- "${set_files[@]:0:n}" "${set_tics[@]:0:n}"; fi
}

# TIC.CFG for the node; "$1" = extra global statements, "$2" = the number
# of linked systems (LINKS), "$3" = local options of the area, "$4" = marks
# of the first linked system.
write_cfg() {
    local links=${2:-$links} local_opts=${3:-} first_marks=${4:-}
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
        printf '%b' "$local_opts"
        echo "1:234/1 hubpw *"
        echo "1:234/101 pw101${first_marks:+ $first_marks}"
        for ((k = 102; k < 101 + links; k++)); do echo "1:234/$k pw$k"; done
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
    local count=${2:-$count}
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

# Every ratio of the bench, printed one a line at the end.
ratio_lines=()
# ratio_line <name> <a:b> <value a> <value b> [<goal>]
ratio_line() {
    ratio_lines+=("$(awk -v n="$1" -v w="$2" -v a="$3" -v b="$4" -v g="${5:-}" 'BEGIN {
        printf "ratio %s %s = %.2f", n, w, a / b
        if (g != "") printf "   (goal <= %s: %s)", g, (a / b <= g + 0 ? "met" : "NOT met")
    }')")
}

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

# ---- result identity --------------------------------------------------------------
# The reference moxtp: REF_MOXTP, or built once from BASELINE (kept in the
# build directory under its commit).
ref_moxtp=
reference_moxtp() {
    [ -n "$ref_moxtp" ] && return 0
    if [ -n "${REF_MOXTP:-}" ]; then
        ref_moxtp=$REF_MOXTP
        return 0
    fi
    local rev
    rev=$(git -C "$src" rev-parse --short=12 "$baseline^{commit}") || {
        echo "!! BASELINE $baseline is no commit of $src (set REF_MOXTP, or COMPARE=0)" >&2
        exit 1
    }
    ref_moxtp=$build/bench-ref/moxtp-$rev
    [ -x "$ref_moxtp" ] && return 0
    echo "  (building the reference moxtp from $rev)"
    mkdir -p "$work/ref-src" "$build/bench-ref"
    git -C "$src" archive "$rev" | tar -x -C "$work/ref-src"
    cmake -S "$work/ref-src" -B "$work/ref-build" -DCMAKE_BUILD_TYPE="$build_type" \
        -DMOXT_TESTS=OFF -DMOXT_BENCH=OFF >/dev/null
    cmake --build "$work/ref-build" -j8 --target moxtp >/dev/null
    cp "$work/ref-build/moxtp" "$ref_moxtp.new"
    mv "$ref_moxtp.new" "$ref_moxtp"
    rm -rf "$work/ref-src" "$work/ref-build"
}

# compare_runs <label> <make-tree> [<args>...]
# Makes the node tree twice with "<make-tree> <args>" (it builds $node and
# its TIC.CFG, the same way each time, so that directories list their
# entries in the same order), runs the reference moxtp in the first and the
# measured one in the second, both at the same path and under the same
# frozen clock, and compares the two trees: the same entries, every file
# byte for byte (control files, FLO files and the order of their lines,
# stored messages, file lists, records), the same log and exit code. Stops
# the bench on any difference.
compare_runs() {
    local label=$1
    shift
    reference_moxtp
    local which bin rc
    # the frozen clock of the compared runs; a make-tree may run the
    # reference moxtp at earlier times to set the tree up. It is the start
    # of a local hour that ends in 9, the last digit of net + node of the
    # nodes' address 234/5: the fourth character of a control file's name is
    # that digit, where the reference (built before it was) has the hour's
    # last digit, and the names of a run stay within that hour.
    cmp_clock=$(($(date +%s) / 3600 * 3600))
    while [ "$(TZ=EST5EDT date -d "@$cmp_clock" +%H | cut -c2)" != 9 ]; do cmp_clock=$((cmp_clock - 3600)); done
    local frozen=$cmp_clock
    for which in ref new; do
        "$@"
        if [ "$which" = ref ]; then bin=$ref_moxtp; else bin=$moxtp; fi
        rc=0
        # the peak memory of each run as well, with GNU time or bench_floor
        if [ -x "$time_v" ] && "$time_v" -v true >/dev/null 2>&1; then
            (cd "$node" && LD_PRELOAD="$frozen_clock" MOXT_FROZEN_CLOCK="$frozen" \
                "$time_v" -v -o "$work/cmp-$which.time" timeout "$limit" "$bin" "/C$node/TIC.CFG" \
                >"$work/cmp-$which.log" 2>"$work/cmp-$which.err") || rc=$?
            peak=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/cmp-$which.time")
        else
            (cd "$node" && LD_PRELOAD="$frozen_clock" MOXT_FROZEN_CLOCK="$frozen" \
                "$floor" measure timeout "$limit" "$bin" "/C$node/TIC.CFG" \
                >"$work/cmp-$which.log" 2>"$work/cmp-$which.err") || rc=$?
            peak=$(sed -n 's/.*maxrss_kb=\([0-9]*\).*/\1/p' "$work/cmp-$which.err" | tail -n 1)
        fi
        if [ "$which" = ref ]; then CMP_PEAK_REF=${peak:-0}; else CMP_PEAK_NEW=${peak:-0}; fi
        echo "$rc" >"$work/cmp-$which.rc"
        rm -rf "$work/cmp-$which"
        mv "$node" "$work/cmp-$which"
    done
    local bad=0 a=$work/cmp-ref b=$work/cmp-new
    if ! cmp -s "$a.rc" "$b.rc"; then
        echo "!! $label: exit code $(cat "$a.rc") from the reference, $(cat "$b.rc") from the measured moxtp" >&2
        bad=1
    fi
    (cd "$a" && find . -mindepth 1 -printf '%y %P\n' | LC_ALL=C sort) >"$work/cmp-ref.list"
    (cd "$b" && find . -mindepth 1 -printf '%y %P\n' | LC_ALL=C sort) >"$work/cmp-new.list"
    if ! cmp -s "$work/cmp-ref.list" "$work/cmp-new.list"; then
        echo "!! $label: the trees hold different entries (< reference, > measured):" >&2
        diff "$work/cmp-ref.list" "$work/cmp-new.list" | grep '^[<>]' | head -n 10 >&2
        bad=1
    elif ! diff -r -q "$a" "$b" >"$work/cmp.diff" 2>&1; then
        echo "!! $label: files differ between the reference and the measured run:" >&2
        head -n 10 "$work/cmp.diff" >&2
        bad=1
    fi
    if ! cmp -s "$a.log" "$b.log"; then
        echo "!! $label: the logs differ (< reference, > measured):" >&2
        diff "$a.log" "$b.log" | grep '^[<>]' | head -n 10 >&2
        bad=1
    fi
    if [ "$bad" -eq 0 ] && grep -q '^!' "$b.log"; then
        echo "!! $label: both runs logged errors:" >&2
        grep '^!' "$b.log" | head -n 5 >&2
        bad=1
    fi
    [ "$bad" -eq 0 ] || exit 1
    local files bytes lines
    files=$(grep -c '^f ' "$work/cmp-new.list" || true)
    bytes=$(find "$b" -type f -printf '%s\n' | awk '{ s += $1 } END { printf "%.0f", s }')
    lines=$(wc -l <"$b.log")
    printf '  %-34s same %d files (%.1f MiB), same log (%d lines), exit code %s; peak %.1f MiB (reference %.1f MiB)\n' \
        "$label" "$files" "$(awk -v b="$bytes" 'BEGIN { print b / 1048576 }')" "$lines" "$(cat "$b.rc")" \
        "$(awk -v k="$CMP_PEAK_NEW" 'BEGIN { print k / 1024 }')" "$(awk -v k="$CMP_PEAK_REF" 'BEGIN { print k / 1024 }')"
    rm -rf "$a" "$b"
}

if [ "$run_flo" -eq 1 ]; then
    echo
    echo "FLO series: median of $repeat rounds, each running the four in turn"
    echo "(wall time, received TICs per second, peak resident memory of the median run):"

    # One run of a kind in the node tree; its wall time goes to flo_walls,
    # its peak memory to flo_peaks (one entry a round).
    declare -A flo_walls=() flo_peaks=()
    flo_run() {
        local label=$1
        fresh_node
        case $label in
        moxtp)
            write_cfg ""
            measure moxtp "$moxtp" "/C$node/TIC.CFG"
            ;;
        floor)
            measure floor "$floor" run "$node/inb" "$node/area" "$node/hold" "$node/outb" "$links" flags
            ;;
        floor-no-flags)
            measure floor-no-flags "$floor" run "$node/inb" "$node/area" "$node/hold" "$node/outb" "$links"
            ;;
        moxtp-dup)
            write_cfg "STOPDUP $node/dup\nCRC2DUP\n"
            awk -v n="$dups" 'BEGIN { for (i = 1; i <= n; i++) printf "OLD%05d.ZIP %X\r\n", i, (i * 2654435761) % 4294967296 }' \
                >"$node/dup/BENCH.DUP"
            measure moxtp-dup "$moxtp" "/C$node/TIC.CFG"
            ;;
        esac
        if [ "$STOPPED" -eq 1 ]; then
            echo "!! $label was stopped after $limit s ($(finished "$label") of $count TICs)" >&2
            exit 1
        fi
        check_run "$label"
        if [ "$label" = moxtp-dup ]; then
            local dup_lines
            dup_lines=$(wc -l <"$node/dup/BENCH.DUP")
            if [ "$dup_lines" -ne $((dups + count)) ]; then
                echo "!! the DUP file holds $dup_lines lines after $count TICs" >&2
                exit 1
            fi
        fi
        flo_walls[$label]="${flo_walls[$label]:-} $WALL"
        flo_peaks[$label]="${flo_peaks[$label]:-} $WALL:$PEAK"
    }
    flo_kinds=(moxtp floor floor-no-flags moxtp-dup)
    for ((round = 1; round <= repeat; round++)); do
        for k in "${flo_kinds[@]}"; do flo_run "$k"; done
    done
    peak_how=$PEAK_HOW
    declare -A flo_per=()
    for k in "${flo_kinds[@]}"; do
        # shellcheck disable=SC2086
        WALL=$(median ${flo_walls[$k]})
        PEAK=$(printf '%s\n' ${flo_peaks[$k]} | awk -F: -v w="$WALL" '$1 == w { print $2; exit }')
        PEAK=${PEAK:-0}
        STOPPED=0
        flo_per[$k]=$(awk -v w="$WALL" -v n="$count" 'BEGIN { print w / n }')
        case $k in
        moxtp) report "moxtp" ;;
        floor) report "floor (unavoidable file work)" ;;
        floor-no-flags) report "floor without busy flags" ;;
        moxtp-dup) report "moxtp, STOPDUP, $dups DUP entries" ;;
        esac
        echo "      (runs:${flo_walls[$k]})"
    done
    per_moxtp=${flo_per[moxtp]} per_floor=${flo_per[floor]}
    per_floor_no_flags=${flo_per[floor-no-flags]} per_dup=${flo_per[moxtp-dup]}

    echo
    echo "Ratios:"
    ratio "moxtp / floor" "$per_moxtp" "$per_floor" 0 0
    ratio "moxtp / floor without busy flags" "$per_moxtp" "$per_floor_no_flags" 0 0
    ratio "moxtp with STOPDUP / moxtp" "$per_dup" "$per_moxtp" 0 0
    echo
    echo "A complete moxtp run writes $((count * links)) control files and $((count * links * 2)) FLO lines;"
    echo "peak memory measured with $peak_how; wall time from the shell's clock."
    ratio_line flo-floor moxtp:floor "$per_moxtp" "$per_floor" 1.2
    ratio_line flo-floor-no-flags moxtp:floor-without-flags "$per_moxtp" "$per_floor_no_flags" 1.5

    # How long the run holds busy flags: one more run of each moxtp with
    # bench/flag_hold.cpp loaded (not timed with the others).
    echo
    echo "Busy flags held in one run over $count TICs to $links systems (bench/flag_hold.so):"
    flag_line() {
        local label=$1 bin=$2
        fresh_node
        write_cfg ""
        (cd "$node" && LD_PRELOAD="$flag_hold" MOXT_FLAG_LOG="$work/flags-$label.txt" \
            timeout "$limit" "$bin" "/C$node/TIC.CFG" >"$work/flags-$label.log" 2>&1) || {
            echo "!! the $label moxtp with flag_hold.so failed" >&2
            exit 1
        }
        STOPPED=0
        check_run "flags-$label"
        awk -v l="$label" -F'[= ]' '{
            printf "  %-34s %6d flags made, longest hold %8.1f ms, all holds %9.1f ms, %d left\n", l, $2, $4, $6, $8
        }' "$work/flags-$label.txt"
    }
    flag_line measured "$moxtp"
    if [ "$compare" -eq 1 ]; then
        reference_moxtp
        flag_line "reference ($baseline)" "$ref_moxtp"
    fi
    ratio_line flo-stopdup "$dups:0" "$per_dup" "$per_moxtp"

    if [ "$compare" -eq 1 ]; then
        echo
        echo "Same files as the reference moxtp ($baseline), $compare_count TICs, frozen clock:"
        flo_tree() {
            fresh_node "$compare_count"
            write_cfg ""
        }
        compare_runs "FLO, $links systems" flo_tree
    fi
fi

# ---- Fido series ---------------------------------------------------------------------
# A Fido-mode node: the first "$1" files of the data set, MAIL with "$2"
# messages of other programs, to FIDO_LINKS systems; "$3" = control files
# that earlier runs left in HOLD (with some of their attaches still in MAIL,
# and a quarter as many passed-through files with their records);
# "$4" = local options of the area; "$5" = "ctl": the leftovers are control
# files and their attaches alone. Sets msgs_before.
fido_tree() {
    local n=$1 mail=$2 left=${3:-0} opts=${4:-} kind=${5:-}
    fresh_node "$n"
    [ "$mail" -gt 0 ] && "$floor" mail "$node/mail" "$mail"
    # shellcheck disable=SC2086
    [ "$left" -gt 0 ] && "$floor" leftovers "$node/mail" "$node/hold" "$node/area" $((mail + 1)) "$left" $kind
    write_cfg "FIDO\nMAIL $node/mail\n" "$fido_links" "$opts"
    msgs_before=$(find "$node/mail" -maxdepth 1 -type f -name '*.msg' | wc -l)
}

# A Fido-mode node that earlier runs left with held files to release: the
# reference moxtp ran two hours before the compared run over the first "$1"
# files of the data set, "$3" of them held until an hour before it, with
# the first system taking files before their release (MAIL with "$2"
# messages of other programs); then the next "$1" files arrived.
fido_release_tree() {
    local n=$1 mail=$2 held=$3 tic rc=0
    fresh_node "$n"
    [ "$mail" -gt 0 ] && "$floor" mail "$node/mail" "$mail"
    write_cfg "FIDO\nMAIL $node/mail\n" "$fido_links" "" P
    for tic in "${set_tics[@]:0:held}"; do
        tic=$node/inb/$(basename "$tic")
        sed "s/^Area BENCH\r\$/&\nRelease $((cmp_clock - 3600))\r/" "$tic" >"$tic.new"
        rm "$tic"
        mv "$tic.new" "$tic"
    done
    (cd "$node" && LD_PRELOAD="$frozen_clock" MOXT_FROZEN_CLOCK=$((cmp_clock - 7200)) \
        "$ref_moxtp" "/C$node/TIC.CFG" >"$work/setup.log" 2>&1) || rc=$?
    if [ "$rc" -ne 0 ] || [ "$(count_files "$node/hold" '*.tok')" -ne "$held" ]; then
        echo "!! the run that holds $held files ended with exit code $rc and left" \
            "$(count_files "$node/hold" '*.tok') pre-release records" >&2
        exit 1
    fi
    ln -t "$node/inb/" -- "${set_files[@]:n:n}" "${set_tics[@]:n:n}"
}

# Checks that a Fido-mode run over "$2" TICs did the whole job: every TIC
# done, a control file and one or two attaches per file and system (beside
# the msgs_before messages MAIL held), no FLO file, no error.
check_fido_run() {
    local label=$1 n=$2
    local in ctl files msgs want=$(($2 * fido_links))
    in=$(find "$node/inb" -maxdepth 1 -type f | wc -l)
    ctl=$(count_files "$node/hold" 'MX*.tic')
    files=$(count_files "$node/area" 'FB*.ZIP')
    msgs=$(($(find "$node/mail" -maxdepth 1 -type f -name '*.msg' | wc -l) - msgs_before))
    if [ "$in" -ne 0 ] || [ "$ctl" -ne "$want" ] || [ "$files" -ne "$n" ] || [ "$msgs" -lt "$want" ] ||
        [ "$msgs" -gt $((want * 2)) ] || [ -n "$(find "$node/outb" -type f)" ]; then
        echo "!! $label did not do the whole job: inbound $in left, $files files in the area," \
            "$ctl control files, $msgs new messages" >&2
        exit 1
    fi
    if grep -q '^!' "$work/$label.log"; then
        echo "!! $label logged errors:" >&2
        grep '^!' "$work/$label.log" | head -n 5 >&2
        exit 1
    fi
}

if [ "$run_fido" -eq 1 ]; then
    echo
    echo "Fido series: $fido_small and $fido_large TICs to $fido_links systems, MAIL empty or with $fido_mail messages"
    echo "of other programs, HOLD empty or with $fido_left control files of an earlier run; median of $repeat rounds,"
    echo "each running the six in turn (wall time per run):"
    declare -A fido_walls=()
    configs=("$fido_small 0 0" "$fido_large 0 0" "$fido_small $fido_mail 0" "$fido_large $fido_mail 0"
        "$fido_small 0 $fido_left" "$fido_small $fido_mail $fido_left")
    for ((round = 1; round <= repeat; round++)); do
        for c in "${configs[@]}"; do
            read -r n mail left <<<"$c"
            fido_tree "$n" "$mail" "$left" "" ctl
            label=fido-$n-$mail-$left
            measure "$label" "$moxtp" "/C$node/TIC.CFG"
            if [ "$STOPPED" -eq 1 ]; then
                echo "!! $label was stopped after $limit s ($(finished "$label") of $n TICs)" >&2
                exit 1
            fi
            check_fido_run "$label" "$n"
            fido_walls[$c]="${fido_walls[$c]:-} $WALL"
        done
    done
    declare -A fido_per=()
    for c in "${configs[@]}"; do
        read -r n mail left <<<"$c"
        # shellcheck disable=SC2086
        med=$(median ${fido_walls[$c]})
        fido_per[$c]=$(awk -v w="$med" -v n="$n" 'BEGIN { print w / n }')
        awk -v n="$n" -v m="$mail" -v l="$left" -v w="$med" -v all="${fido_walls[$c]}" 'BEGIN {
            printf "  %5d TICs, MAIL %5d messages, %4d left   %8.3f s  %7.3f ms per TIC   (runs:%s)\n", n, m, l, w, w * 1000 / n, all
        }'
    done
    echo
    echo "Ratios (cost per TIC):"
    p_small=${fido_per["$fido_small 0 0"]} p_large=${fido_per["$fido_large 0 0"]}
    m_small=${fido_per["$fido_small $fido_mail 0"]} m_large=${fido_per["$fido_large $fido_mail 0"]}
    l_empty=${fido_per["$fido_small 0 $fido_left"]} l_full=${fido_per["$fido_small $fido_mail $fido_left"]}
    awk -v a="$p_large" -v b="$p_small" -v c="$m_small" -v d="$p_small" -v e="$m_large" -v f="$m_small" \
        -v g="$m_large" -v h="$p_large" -v L="$fido_large" -v S="$fido_small" -v M="$fido_mail" 'BEGIN {
        printf "  %-44s %6.2f\n", "Fido, " L " TICs / " S " TICs, MAIL empty", a / b
        printf "  %-44s %6.2f\n", "Fido, MAIL " M " / empty, " S " TICs", c / d
        printf "  %-44s %6.2f\n", "Fido, " L " TICs / " S " TICs, MAIL " M, e / f
        printf "  %-44s %6.2f\n", "Fido, MAIL " M " / empty, " L " TICs", g / h
    }'
    awk -v a="$l_full" -v b="$l_empty" -v S="$fido_small" -v M="$fido_mail" -v H="$fido_left" 'BEGIN {
        printf "  %-44s %6.2f\n", "Fido, MAIL " M " / empty, " S " TICs, " H " left", a / b
    }'
    ratio_line fido-per-file "$fido_large:$fido_small" "$p_large" "$p_small" 1.2
    ratio_line fido-mail "$fido_mail:0" "$m_small" "$p_small" 1.1
    ratio_line fido-mail-$fido_left-left "$fido_mail:0" "$l_full" "$l_empty" 1.2
    ratio_line fido-per-file-full-mail "$fido_large:$fido_small" "$m_large" "$m_small" 1.2
    ratio_line fido-mail-at-$fido_large "$fido_mail:0" "$m_large" "$p_large" 1.2

    if [ "$compare" -eq 1 ]; then
        echo
        echo "Same files as the reference moxtp ($baseline), $compare_count TICs, frozen clock:"
        compare_runs "Fido, MAIL empty" fido_tree "$compare_count" 0
        compare_runs "Fido, MAIL $fido_mail, $leftovers left" fido_tree "$compare_count" "$fido_mail" "$leftovers"
        compare_runs "Fido, PassThru area, MAIL $fido_mail" fido_tree "$compare_count" "$fido_mail" 0 "Local PassThru\n"
        compare_runs "Fido, $((compare_count / 10)) held released" fido_release_tree "$compare_count" "$fido_mail" $((compare_count / 10))
    fi
fi

# ---- memory series ------------------------------------------------------------------
# peak_line <label> <peak KiB> [<reference peak KiB>]: one figure against the
# goal, the reference beside it.
peak_line() {
    awk -v l="$1" -v p="$2" -v r="${3:-}" -v g="$mem_goal_mib" 'BEGIN {
        printf "  %-34s peak %8.1f MiB   (goal <= %d MiB: %s)", l, p / 1024, g, (p / 1024 <= g ? "met" : "NOT met")
        if (r != "") printf "   reference %8.1f MiB", r / 1024
        printf "\n"
    }'
}

if [ "$run_mem" -eq 1 ]; then
    echo
    echo "Memory series: peak resident memory of one run (with $time_v -v, else getrusage),"
    if [ "$compare" -eq 1 ]; then
        echo "each from a run that made the same files as the reference moxtp ($baseline), frozen clock:"
    else
        echo "measured moxtp only (COMPARE=0):"
    fi
    "$floor" bigfile "$set" "$mem_file_mib" "$seed"
    "$floor" bigtic "$set" "$mem_ctl_bytes" "$seed"

    # A node with the large file and its TIC in its inbound, LINKS systems.
    big_tree() {
        fresh_node 0
        ln -t "$node/inb/" -- "$set/BIG00001.ZIP" "$set/BIG00001.TIC"
        write_cfg ""
    }
    # The FLO series' node: COUNT TICs, LINKS systems.
    flo_count_tree() {
        fresh_node "$count"
        write_cfg ""
    }
    # A node with the large control file and its small file, one system.
    bigtic_tree() {
        fresh_node 0
        ln -t "$node/inb/" -- "$set/HUGE0001.ZIP" "$set/HUGE0001.TIC"
        write_cfg "" 1
    }
    # mem_case <label> <goal name> <make-tree>: compared (both peaks), or
    # measured alone.
    mem_case() {
        local label=$1 name=$2 tree=$3
        if [ "$compare" -eq 1 ]; then
            compare_runs "$label" "$tree"
            peak_line "$label" "$CMP_PEAK_NEW" "$CMP_PEAK_REF"
            ratio_line "$name-peak" "peak:${mem_goal_mib}MiB" "$CMP_PEAK_NEW" $((mem_goal_mib * 1024)) 1
            ratio_line "$name-peak-vs-reference" "new:reference" "$CMP_PEAK_NEW" "$CMP_PEAK_REF"
        else
            "$tree"
            measure "$name" "$moxtp" "/C$node/TIC.CFG"
            peak_line "$label" "$PEAK"
            ratio_line "$name-peak" "peak:${mem_goal_mib}MiB" "$PEAK" $((mem_goal_mib * 1024)) 1
        fi
    }
    mem_case "$mem_file_mib MiB file, $links systems" "mem-large-file" big_tree
    mem_case "$count TICs, $links systems" "mem-$count-x-$links" flo_count_tree

    # The large control file: refused unread by the measured moxtp (so its
    # run cannot match the reference's, which takes it); the reference's
    # peak is measured in a node made the same way.
    ref_peak=
    if [ "$compare" -eq 1 ]; then
        reference_moxtp
        bigtic_tree
        measure mem-ctl-ref "$ref_moxtp" "/C$node/TIC.CFG"
        ref_peak=$PEAK
    fi
    bigtic_tree
    measure mem-ctl "$moxtp" "/C$node/TIC.CFG"
    want="! $node/inb/HUGE0001.TIC is too large for a control file"
    if ! grep -qF -- "${want#! }" "$work/mem-ctl.log" || [ -e "$node/inb/HUGE0001.TIC" ] ||
        [ ! -e "$node/inb/HUGE0001.BAD" ] || [ ! -e "$node/inb/HUGE0001.ZIP" ] ||
        [ -n "$(find "$node/outb" "$node/area" -type f)" ] || [ "$(count_files "$node/hold" '*.tic')" -ne 0 ]; then
        echo "!! the control file of $mem_ctl_bytes bytes was not refused and set aside as it should be:" >&2
        grep '^!' "$work/mem-ctl.log" | head -n 5 >&2
        exit 1
    fi
    printf '  %-34s refused unread with its log line, set aside as .BAD, its file left in IN, nothing sent\n' \
        "control file of $mem_ctl_bytes bytes"
    peak_line "control file of $mem_ctl_bytes bytes" "$PEAK" "$ref_peak"
    ratio_line "mem-control-file-peak" "peak:${mem_goal_mib}MiB" "$PEAK" $((mem_goal_mib * 1024)) 1
    [ -n "$ref_peak" ] && ratio_line "mem-control-file-peak-vs-reference" "new:reference" "$PEAK" "$ref_peak"
fi

echo
echo "Machine load average at the end: $(cut -d' ' -f1-3 /proc/loadavg 2>/dev/null || echo unknown) (at the start: $load_start)"
echo
echo "All ratios:"
for l in "${ratio_lines[@]}"; do echo "$l"; done
