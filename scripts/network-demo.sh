#!/usr/bin/env bash
# A file-echo network in a box: a hub and its leaves on this machine, each
# node with its own binkd (real binkp sessions over loopback) and its own
# TIC.CFG made from examples/TIC.CFG. A file hatched with ovadop at the first
# leaf travels leaf -> hub -> every other leaf, moved along by the binkd
# daemons, each of which runs moxtp after a session that brought a TIC.
#
#   scripts/network-demo.sh [--keep] [--nodes N] [--bad-password]
#
#   --nodes N         N nodes in all, a hub and N-1 leaves (2 to 6; default 3)
#   --keep            keep the network's directory tree afterwards and print
#                     the commands to look around in it and rerun a node
#   --bad-password    give the first leaf a wrong file-echo password for the
#                     hub: the hub refuses the TIC (renamed to .BAD, its
#                     file set aside beside it) and nothing reaches any
#                     other node
#
# Exit code 0: the file reached every other node exactly once with the right
# CRC (with --bad-password: the hub refused it and nothing went further);
# 1: it did not; 2: bad arguments; 77: binkd is not installed.
#
# Everything (configurations, spools, logs, binkd's pid files) is written
# inside one temporary directory; the binkd daemons run as the invoking user
# and are stopped, by the process ids recorded when they were started, on
# every way out.
set -euo pipefail

src=$(cd "$(dirname "$0")/.." && pwd)
build=$src/build
moxtp=$build/moxtp
ovadop=$build/ovadop

nodes=3
keep=0
bad_password=0
time_limit=45          # seconds for the file to get through the network

usage() {
    sed -n '8,15s/^# \{0,1\}//p' "$0"
}

while [ $# -gt 0 ]; do
    case $1 in
        --keep) keep=1 ;;
        --bad-password) bad_password=1 ;;
        --nodes) [ $# -ge 2 ] || { usage >&2; exit 2; }; nodes=$2; shift ;;
        --nodes=*) nodes=${1#--nodes=} ;;
        -h|--help) usage; exit 0 ;;
        *) echo "network-demo.sh: unknown argument: $1" >&2; usage >&2; exit 2 ;;
    esac
    shift
done
case $nodes in
    [2-6]) ;;
    *) echo "network-demo.sh: --nodes takes 2 to 6 (a hub and 1 to 5 leaves), not '$nodes'" >&2; exit 2 ;;
esac

find_binkd() {
    local p
    if [ -n "${BINKD:-}" ] && [ -x "$BINKD" ]; then echo "$BINKD"; return; fi
    for p in /usr/sbin/binkd /usr/bin/binkd /usr/local/sbin/binkd /usr/local/bin/binkd; do
        [ -x "$p" ] && { echo "$p"; return; }
    done
    p=$(command -v binkd 2>/dev/null) && { echo "$p"; return; }
    return 1
}
if ! binkd=$(find_binkd); then
    echo "network-demo.sh: binkd is not installed (looked in /usr/sbin, /usr/bin, /usr/local and PATH):" \
         "no network to show. Debian: apt-get install binkd" >&2
    exit 77
fi

# The binkd configuration and its exec command line take paths as they are.
case "$src" in
    *[[:space:]]*) echo "network-demo.sh: the source tree's path has a blank in it: $src" >&2; exit 2 ;;
esac

heading() {
    printf '\n==== %s\n' "$*"
}
say() {
    printf '  %s\n' "$*"
}
# A text file that ends its lines in CR LF, without the CRs.
show() {
    sed 's/\r$//' "$1"
}

# Every program of the network logs in one time zone: binkd in the local
# time, moxtp in TZ (or else in the TZ statement of TIC.CFG). A TZ of ":file"
# is the system's local time for both.
tz_env=""
if [ -z "${TZ:-}" ]; then
    export TZ=:/etc/localtime
    tz_env="TZ=$TZ "       # for the commands printed with --keep
fi

# ---- build -------------------------------------------------------------------
heading "Building moxtp and ovadop in $build"
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$src" -B "$build" >/dev/null
fi
cmake --build "$build" -j8 --target moxtp ovadop | tail -n 1

# ---- the nodes ------------------------------------------------------------------
# Node 0 is the hub 1:234/1; leaf i is 1:234/(4+i): the first leaf is the
# example's own node 1:234/5.
name=() addr=() num=() port=() pids=()
for ((i = 0; i < nodes; i++)); do
    if [ "$i" -eq 0 ]; then name+=(hub); num+=(1); else name+=("leaf$i"); num+=($((4 + i))); fi
    addr+=("1:234/${num[i]}")
done
area=NODEDIFF
file=NODEDIFF.A24
desc="Nodelist difference for day 24"

tree=$(mktemp -d "${TMPDIR:-/tmp}/moxt-network.XXXXXX")
case "$tree" in
    *[[:space:]]*) echo "network-demo.sh: the temporary directory's path has a blank in it: $tree" >&2
                   rmdir "$tree"; exit 2 ;;
esac

# Stops every binkd this script started: by the process id recorded at its
# start, then the rest of its process group (its session processes and the
# moxtp runs they started), each waited for a few seconds.
stop_binkd() {
    local i pid n
    for i in "${!pids[@]}"; do
        pid=${pids[i]}
        [ -n "$pid" ] || continue
        kill -TERM "$pid" 2>/dev/null || true
    done
    for i in "${!pids[@]}"; do
        pid=${pids[i]}
        [ -n "$pid" ] || continue
        for ((n = 0; n < 100; n++)); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -0 "$pid" 2>/dev/null && kill -KILL "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
        for ((n = 0; n < 50; n++)); do
            kill -0 -- "-$pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -0 -- "-$pid" 2>/dev/null && kill -KILL -- "-$pid" 2>/dev/null || true
        pids[i]=
    done
}

print_keep() {
    heading "The network is kept in $tree (its binkd daemons are stopped)"
    cat <<EOF
  Look around:
    ls -lR $tree
    less $tree/hub/moxt.log $tree/hub/binkd.log $tree/hub/TIC.CFG $tree/hub/binkd.cfg
  Rerun a node by hand (its binkd in the foreground, Ctrl-C ends it; it runs
  moxtp itself after a session that brings a TIC):
    cd $tree/hub && ${tz_env}$binkd $tree/hub/binkd.cfg
  Run a node's moxtp by hand, appending to its log:
    cd $tree/hub && ${tz_env}$moxtp /C$tree/hub/TIC.CFG >>$tree/hub/moxt.log
  Hatch another file at leaf1 (then start every node's binkd as above, each
  in a terminal of its own):
    cp <file> $tree/leaf1/files/nodediff/ &&
      (cd $tree/leaf1 && ${tz_env}$ovadop /C$tree/leaf1/TIC.CFG /ON /R0 /A$area /F<file> /D<description> >>$tree/leaf1/moxt.log)
  Remove it:
    rm -rf $tree
EOF
}

cleanup() {
    local code=$?
    trap - EXIT INT TERM HUP
    stop_binkd
    if [ "$keep" -eq 1 ]; then
        print_keep
    else
        rm -rf "$tree"
    fi
    exit "$code"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

dir_of() { echo "$tree/${name[$1]}"; }

# Passwords: binkd's session password and the file echo's Pw, one pair per
# link between the hub and a leaf.
session_pw() { echo "sess${num[$1]}"; }
tic_pw() { echo "file${num[$1]}"; }

# TIC.CFG of node $1 from examples/TIC.CFG: its directories moved into the
# node's tree, its own NODE number, one zone (the AKA and zone 2 are left
# out) and the example's first area with a node list of this network. The
# log goes to standard output, which the exec command appends to moxt.log
# (a LOGFILE statement, should the example gain one, is left out).
write_tic_cfg() {
    local i=$1 d
    d=$(dir_of "$i")
    {
        echo "; TIC.CFG of ${name[i]} ${addr[i]}, made by scripts/network-demo.sh from examples/TIC.CFG"
        sed "s#/var/spool/ftn/#$d/#g" "$src/examples/TIC.CFG" |
            awk -v node="${num[i]}" '
                { kw = toupper($1) }
                state == 0 && kw == "AREA" { state = 1; print; next }
                state == 0 && kw == "NODE" { print "NODE " node; next }
                state == 0 && (kw == "AKA" || kw == "LOGFILE") { next }
                state == 0 && kw == "ZONE" && $2 != "1" { next }
                state == 0 { print; next }
                state == 1 && kw == "LOCAL" { print; next }
                state == 1 { exit }
            '
        if [ "$i" -eq 0 ]; then
            for ((j = 1; j < nodes; j++)); do
                printf '%-11s %-8s *          ; %s: may send, gets the files\n' "${addr[j]}" "$(tic_pw "$j")" "${name[j]}"
            done
        else
            local pw
            pw=$(tic_pw "$i")
            if [ "$bad_password" -eq 1 ] && [ "$i" -eq 1 ]; then pw=wrongpw; fi
            printf '%-11s %-8s *          ; our hub: may send, gets the files\n' "${addr[0]}" "$pw"
        fi
    } >"$d/TIC.CFG"
}

# Creates every directory TIC.CFG names (as scripts/demo.sh does) and binkd's.
make_tree() {
    local d
    d=$(dir_of "$1")
    mkdir -p "$d/inb.unsecure" "$d/partial"
    awk '
        { kw = toupper($1) }
        kw ~ /^(IN|HOLD|QDIR|TEMP|STOPDUP|REPLACE|MAIL)$/ && $2 ~ /^\// { print $2 }
        kw == "ZONE" && $3 ~ /^\// { print $3 }
        kw == "AREA" && $2 ~ /^\// { print $2 }
    ' "$d/TIC.CFG" | while read -r sub; do mkdir -p "$sub"; done
}

# binkd.cfg of node $1: its address and port, its directories in its tree,
# the links with their session passwords, and moxtp run after every session
# that brought a TIC.
write_binkd_cfg() {
    local i=$1 d j
    d=$(dir_of "$i")
    {
        echo "# binkd.cfg of ${name[i]} ${addr[i]}, made by scripts/network-demo.sh"
        echo "domain fidonet $d/outb 1"
        echo "address ${addr[i]}@fidonet"
        echo "sysname \"Demo ${name[i]}\""
        echo "sysop \"Demo Sysop\""
        echo "location \"Loopback\""
        echo "nodeinfo TCP,BINKP"
        echo "log $d/binkd.log"
        echo "loglevel 4"
        echo "iport ${port[i]}"
        echo "listen 127.0.0.1"
        echo "bindaddr 127.0.0.1"
        echo "call-delay 1"
        echo "rescan-delay 1"
        echo "pid-file $d/binkd.pid"
        echo "inbound $d/inb"
        echo "inbound-nonsecure $d/inb.unsecure"
        echo "temp-inbound $d/partial"
        echo "exec \"$moxtp /C$d/TIC.CFG >>$d/moxt.log 2>>$d/moxt.err\" *.tic"
        if [ "$i" -eq 0 ]; then
            for ((j = 1; j < nodes; j++)); do
                echo "node ${addr[j]}@fidonet 127.0.0.1:${port[j]} $(session_pw "$j")"
            done
        else
            echo "node ${addr[0]}@fidonet 127.0.0.1:${port[0]} $(session_pw "$i")"
        fi
    } >"$d/binkd.cfg"
}

# Whether some socket on this machine has local port $1 (IPv4 or IPv6).
port_taken() {
    local hex
    hex=$(printf '%04X' "$1")
    cat /proc/net/tcp /proc/net/tcp6 2>/dev/null | awk -v p=":$hex" '
        NR > 0 && $2 ~ p "$" { found = 1 } END { exit !found }'
}

# Picks a port per node: random, below the kernel's range for outgoing
# connections, not in use now, not twice.
pick_ports() {
    local lo i p tries
    read -r lo _ </proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || lo=32768
    [ "$lo" -ge 12000 ] || lo=60000
    port=()
    for ((i = 0; i < nodes; i++)); do
        for ((tries = 0; tries < 100; tries++)); do
            p=$((10000 + (RANDOM * 32768 + RANDOM) % (lo - 10000)))
            if [[ " ${port[*]} " == *" $p "* ]] || port_taken "$p"; then continue; fi
            break
        done
        port+=("$p")
    done
}

# Starts node $1's binkd (server and client manager) in a process group of
# its own: a binkd that ends signals its whole group, which must not reach
# the other nodes or this script.
start_binkd() {
    local i=$1 d
    d=$(dir_of "$i")
    set -m
    (cd "$d" && exec "$binkd" -q "$d/binkd.cfg") </dev/null >"$d/binkd.out" 2>&1 &
    pids[i]=$!
    set +m
}

# Waits until node $1's binkd listens (its log says so); false when it ended
# or gave up on its port.
wait_listening() {
    local i=$1 d n
    d=$(dir_of "$i")
    for ((n = 0; n < 100; n++)); do
        grep -q "listen on 127.0.0.1:${port[i]}" "$d/binkd.log" 2>/dev/null && return 0
        kill -0 "${pids[i]}" 2>/dev/null || return 1
        grep -q "bind()" "$d/binkd.log" 2>/dev/null && return 1
        sleep 0.1
    done
    return 1
}

heading "A file-echo network of $nodes nodes in $tree"
for ((i = 0; i < nodes; i++)); do
    mkdir -p "$(dir_of "$i")"
    write_tic_cfg "$i"
    make_tree "$i"
done

started=0
for ((attempt = 1; attempt <= 5 && started == 0; attempt++)); do
    pick_ports
    for ((i = 0; i < nodes; i++)); do
        d=$(dir_of "$i")
        rm -f "$d/binkd.log" "$d/binkd.pid"
        write_binkd_cfg "$i"
    done
    started=1
    for ((i = 0; i < nodes; i++)); do start_binkd "$i"; done
    for ((i = 0; i < nodes; i++)); do
        if ! wait_listening "$i"; then
            say "${name[i]}'s binkd did not listen on port ${port[i]}; trying other ports"
            started=0
        fi
    done
    [ "$started" -eq 1 ] || stop_binkd
done
if [ "$started" -eq 0 ]; then
    echo "network-demo.sh: the binkd daemons could not be started; the last attempt's logs:" >&2
    for ((i = 0; i < nodes; i++)); do
        echo "--- ${name[i]}: $(dir_of "$i")/binkd.log" >&2
        cat "$(dir_of "$i")/binkd.log" >&2 2>/dev/null || true
    done
    exit 1
fi

printf '  %-6s %-8s %-6s %-7s %s\n' node address port binkd "links in area $area (file-echo password)"
for ((i = 0; i < nodes; i++)); do
    if [ "$i" -eq 0 ]; then
        links=""
        for ((j = 1; j < nodes; j++)); do links+="${name[j]} ($(tic_pw "$j")) "; done
    else
        links="hub ($(awk -v a="${addr[0]}" '$1 == a { print $2 }' "$(dir_of "$i")/TIC.CFG"))"
    fi
    printf '  %-6s %-8s %-6s %-7s %s\n' "${name[i]}" "${addr[i]}" "${port[i]}" "${pids[i]}" "$links"
done
if [ "$bad_password" -eq 1 ]; then
    say "leaf1's TIC.CFG gives the hub the password wrongpw; the hub expects $(tic_pw 1) from it"
fi

# ---- hatch -------------------------------------------------------------------
leaf=$(dir_of 1)
{
    echo ";A Nodelist difference file for day 24, hatched by the network demo"
    for i in $(seq 1 400); do
        echo "A,${i},Demo_System_${i},Anytown,Sysop_${i},1-555-000-$((1000 + i)),33600,CM,XA,IBN"
    done
} >"$leaf/files/nodediff/$file"
original=$tree/$file.original
cp "$leaf/files/nodediff/$file" "$original"

# CRC-32 of a file: gzip's trailer carries it, little-endian.
crc_of() {
    gzip -c "$1" | tail -c 8 | head -c 4 | od -An -tx1 |
        awk '{ printf "%s%s%s%s\n", toupper($4), toupper($3), toupper($2), toupper($1) }'
}
crc=$(crc_of "$original")

heading "Hatching $file (CRC-32 $crc) at leaf1 ${addr[1]} with ovadop"
hatch_cmd=("$ovadop" "/C$leaf/TIC.CFG" /ON /R0 "/A$area" "/F$file" "/D$desc")
say "${hatch_cmd[*]} >>$leaf/moxt.log"
started_at=$(date +%s)
set +e
(cd "$leaf" && "${hatch_cmd[@]}" >>"$leaf/moxt.log" 2>>"$leaf/moxt.err")
code=$?
set -e
if [ "$code" -ne 0 ]; then
    echo "network-demo.sh: ovadop ended with exit code $code; its log:" >&2
    cat "$leaf/moxt.log" "$leaf/moxt.err" >&2
    exit 1
fi
hatched_at=$(date +%H:%M:%S)
say "exit code 0; leaf1's binkd calls the hub at its next outbound scan"

# ---- wait ----------------------------------------------------------------------
# Whether directory $1 holds a name that matches the extended regular
# expression $2 in any case.
holds() {
    [ "$(ls -A "$1" 2>/dev/null | grep -ciE "$2" || true)" -gt 0 ]
}

# A node has the file once its moxtp has logged moving it out of the inbound
# (the log of a control file's handling is written in one piece).
moved_line() {
    grep -F " Moving $(dir_of "$1")/inb/" "$(dir_of "$1")/moxt.log" 2>/dev/null | grep -F "/$file to " || true
}
tossed() { [ -n "$(moved_line "$1")" ]; }
refused_at_hub() {
    holds "$(dir_of 0)/inb" '\.bad$' && grep -q "Password Error in " "$(dir_of 0)/moxt.log" 2>/dev/null
}

# Whether a moxtp run holds node $1's lock file: /proc/locks names the lock
# (by inode) and its holder, and the holder has that very file open.
run_going() {
    local lck ino pid fd
    lck=$(dir_of "$1")/tic/hold/MOXT.LCK
    [ -f "$lck" ] && [ -r /proc/locks ] || return 1
    ino=$(stat -c %i "$lck")
    for pid in $(awk -v ino="$ino" '
            { k = ($2 == "->") ? 1 : 0; n = split($(6 + k), f, ":"); if (f[n] == ino) print $(5 + k) }
        ' /proc/locks); do
        for fd in /proc/"$pid"/fd/*; do
            [ "$fd" -ef "$lck" ] && return 0
        done
    done
    return 1
}

# Nothing in the network is still moving: no TIC waits in an inbound, no flow
# file or busy flag in an outbound, no partial file, no moxtp run going.
quiet() {
    local i d
    for ((i = 0; i < nodes; i++)); do
        d=$(dir_of "$i")
        holds "$d/inb" '\.tic$' && return 1
        holds "$d/outb" '\.(flo|clo|hlo|dlo|ilo|bsy|csy)$' && return 1
        holds "$d/partial" . && return 1
        run_going "$i" && return 1
    done
    return 0
}

done_waiting() {
    local i
    if [ "$bad_password" -eq 1 ]; then
        refused_at_hub || return 1
    else
        for ((i = 0; i < nodes; i++)); do
            [ "$i" -eq 1 ] || tossed "$i" || return 1
        done
    fi
    quiet
}

heading "Waiting for the network to carry it (at most $time_limit seconds)"
deadline=$((started_at + time_limit))
seen=()
in_time=0
while :; do
    for ((i = 0; i < nodes; i++)); do
        if [ "$i" -ne 1 ] && [ -z "${seen[i]:-}" ] && tossed "$i"; then
            seen[i]=1
            say "after $(($(date +%s) - started_at)) s: ${name[i]} ${addr[i]} has tossed it"
        fi
    done
    if [ "$bad_password" -eq 1 ] && [ -z "${seen[0]:-}" ] && refused_at_hub; then
        seen[0]=1
        say "after $(($(date +%s) - started_at)) s: the hub has refused it"
    fi
    if done_waiting; then in_time=1; break; fi
    [ "$(date +%s)" -lt "$deadline" ] || break
    sleep 0.2
done
if [ "$in_time" -eq 1 ]; then
    say "the network is quiet after $(($(date +%s) - started_at)) s"
else
    say "time is up ($time_limit s) and the network has not finished; what it did so far follows"
fi
stop_binkd

# ---- report ----------------------------------------------------------------------
# The time of a log line: its first HH:MM:SS.
time_of() { grep -oE '[0-9]{2}:[0-9]{2}:[0-9]{2}' | head -n 1 || true; }

# The address of the system that node $1's binkd received the file from, as
# its "rcvd:" line names it at the end: "rcvd: <file> (<size>, <cps>, <address>)".
rcvd_line() {
    grep -F "rcvd: $file (" "$(dir_of "$1")/binkd.log" 2>/dev/null | head -n 1 || true
}
received_from() {
    rcvd_line "$1" | sed -nE 's/.*, *([0-9]+:[0-9]+\/[0-9]+(\.[0-9]+)?)(@[^)]*)?\).*/\1/p'
}
received_time() {
    rcvd_line "$1" | time_of
}
name_of_addr() {
    local i
    for ((i = 0; i < nodes; i++)); do [ "${addr[i]}" = "$1" ] && { echo "${name[i]}"; return; }; done
    echo "?"
}
sent_to() {
    grep -F " Sending $file to " "$(dir_of "$1")/moxt.log" 2>/dev/null |
        sed -E "s/.* Sending $file to ([0-9:/.]+).*/\1/" | tr '\n' ' ' | sed 's/ $//' || true
}

# The nodes in the order the file meets them: the first leaf, the hub, the
# other leaves.
order=(1 0)
for ((i = 2; i < nodes; i++)); do order+=("$i"); done

heading "Route of $file"
say "$hatched_at  hatched at leaf1 ${addr[1]} by ovadop, attached for $(sent_to 1)"
for i in "${order[@]:1}"; do
    from=$(received_from "$i")
    if [ -z "$from" ]; then
        if [ "$bad_password" -eq 1 ]; then
            say "--:--:--  ${name[i]} ${addr[i]}: nothing reached it (the hub refused the file)"
        else
            say "--:--:--  ${name[i]} ${addr[i]}: did not receive it"
        fi
        continue
    fi
    line="$(received_time "$i")  $(name_of_addr "$from") $from -> ${name[i]} ${addr[i]} in a binkp session"
    if tossed "$i"; then
        line+=", tossed by moxtp $(moved_line "$i" | head -n 1 | time_of)"
        to=$(sent_to "$i")
        [ -z "$to" ] || line+=", forwarded to $to"
    elif grep -q "Password Error in " "$(dir_of "$i")/moxt.log" 2>/dev/null; then
        line+=", refused by moxtp: password error"
    fi
    say "$line"
done

heading "moxtp's log at each node (ovadop's at leaf1)"
for i in "${order[@]}"; do
    printf -- '--- %s %s: %s\n' "${name[i]}" "${addr[i]}" "$(dir_of "$i")/moxt.log"
    if [ -s "$(dir_of "$i")/moxt.log" ]; then
        sed 's/^/  /' "$(dir_of "$i")/moxt.log"
    else
        say "(nothing: moxtp did not run here)"
    fi
done

heading "$file in each node's file list"
for i in "${order[@]}"; do
    bbs=$(dir_of "$i")/files/nodediff/FILES.BBS
    line=$(show "$bbs" 2>/dev/null | grep -iF "$file " || true)
    printf '  %-6s %s\n' "${name[i]}" "${line:-(not listed)}"
done

# ---- verdict -------------------------------------------------------------------
heading "Result"
failures=0
fail() {
    say "FAIL: $*"
    failures=$((failures + 1))
}

# Whether node $1 holds no trace of the file: not in its area, not in its
# inbound, not listed.
untouched() {
    local d
    d=$(dir_of "$1")
    [ ! -e "$d/files/nodediff/$file" ] && [ -z "$(ls "$d/inb")" ] && [ ! -e "$d/files/nodediff/FILES.BBS" ]
}

if [ "$in_time" -eq 0 ]; then
    fail "the network did not finish within $time_limit seconds"
fi
# Nothing came back to the leaf that hatched it.
if [ -n "$(ls "$leaf/inb")" ]; then
    fail "leaf1's inbound is not empty: $(ls "$leaf/inb" | tr '\n' ' ')"
fi

if [ "$bad_password" -eq 0 ]; then
    delivered=0
    for i in "${order[@]:1}"; do
        d=$(dir_of "$i")
        problems=()
        copies=$(find "$d" -type f -iname "$file" | wc -l)
        [ "$copies" -eq 1 ] || problems+=("$copies copies in its tree")
        got=$d/files/nodediff/$file
        if [ -f "$got" ]; then
            got_crc=$(crc_of "$got")
            [ "$got_crc" = "$crc" ] || problems+=("CRC-32 $got_crc")
            cmp -s "$got" "$original" || problems+=("not the hatched bytes")
        else
            got_crc=-
            problems+=("not in its area")
        fi
        tosses=$(moved_line "$i" | wc -l)
        [ "$tosses" -eq 1 ] || problems+=("tossed $tosses times")
        listed=$(show "$d/files/nodediff/FILES.BBS" 2>/dev/null | grep -ciF "$file " || true)
        [ "$listed" -eq 1 ] || problems+=("listed $listed times")
        ! holds "$d/inb" '\.bad$' || problems+=("a .BAD file in its inbound")
        if [ ${#problems[@]} -eq 0 ]; then
            delivered=$((delivered + 1))
            say "${name[i]} ${addr[i]}: once, CRC-32 $got_crc, byte for byte the hatched file"
        else
            fail "${name[i]} ${addr[i]}: $(IFS=';'; echo "${problems[*]}" | sed 's/;/; /g')"
        fi
    done
    echo
    echo "Delivered to $delivered of $((nodes - 1)) other nodes."
    [ "$delivered" -eq $((nodes - 1)) ] || failures=$((failures + 1))
else
    hub=$(dir_of 0)
    # The refused TIC is renamed to .BAD and its own file is set aside beside
    # it as <file>.BAD, so that nothing in the inbound is taken for a file
    # still to be tossed.
    badfile=$(ls "$hub/inb" | grep -i '\.bad$' | grep -viF "$file.bad" || true)
    if [ "$(echo "$badfile" | wc -w)" -gt 1 ]; then
        fail "more than one refused TIC in the hub's inbound: $(echo "$badfile" | tr '\n' ' ')"
    elif [ -n "$badfile" ]; then
        say "The hub set the TIC aside as $hub/inb/$badfile:"
        show "$hub/inb/$badfile" | sed 's/^/      /'
        say "The hub's TIC.CFG line for leaf1: $(grep -E "^${addr[1]} " "$hub/TIC.CFG")"
    else
        fail "no .BAD file in the hub's inbound"
    fi
    errline=$(grep "Password Error in " "$hub/moxt.log" 2>/dev/null || true)
    if [ -n "$errline" ]; then
        say "The hub's moxtp logged:"
        say "  $errline"
    else
        fail "the hub's moxtp logged no password error"
    fi
    [ ! -e "$hub/files/nodediff/$file" ] || fail "the hub tossed the file into its area"
    [ -z "$(ls "$hub/outb")" ] || fail "the hub's outbound holds $(ls "$hub/outb" | tr '\n' ' ')"
    reached=0
    if tossed 0; then
        fail "the hub's moxtp moved the file"
        reached=1
    fi
    # The file itself is set aside in the hub's inbound beside the refused TIC.
    if [ -f "$hub/inb/$file.BAD" ] && cmp -s "$hub/inb/$file.BAD" "$original"; then
        say "The hub's inbound (the file set aside beside the TIC; nothing was tossed or sent on):"
        ls -l "$hub/inb" | sed '1d; s/^/      /'
    else
        fail "the hatched file is not set aside in the hub's inbound as $file.BAD"
    fi
    for ((i = 2; i < nodes; i++)); do
        if untouched "$i"; then
            say "${name[i]} ${addr[i]}: nothing arrived, as it should be"
        else
            fail "${name[i]} ${addr[i]} got something: $(cd "$(dir_of "$i")" && find inb files/nodediff -mindepth 1 | tr '\n' ' ')"
            reached=$((reached + 1))
        fi
    done
    echo
    echo "Refused at the hub: the file reached $reached of $((nodes - 1)) other nodes."
fi

if [ "$failures" -eq 0 ]; then exit 0; fi
exit 1
