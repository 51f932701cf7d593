#!/usr/bin/env bash
# A demo node: builds moxtp if needed, makes a node tree from
# examples/TIC.CFG in a temporary directory (scripts/demo-tree.sh), checks it
# with moxtp --check, drops a received TIC and its file into the inbound
# directory, runs moxtp once and shows what it did.
#
# The tree is kept afterwards so that you can look around in it; its path is
# printed at the start and at the end.
set -euo pipefail

src=$(cd "$(dirname "$0")/.." && pwd)
build=$src/build
moxtp=$build/moxtp

heading() {
    printf '\n==== %s\n' "$*"
}

# Shows a text file that ends its lines in CR LF without the CRs.
show() {
    sed 's/\r$//' "$1"
}

# ---- build -------------------------------------------------------------------
heading "Building moxtp in $build"
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$src" -B "$build" >/dev/null
fi
cmake --build "$build" -j8 --target moxtp | tail -n 1

# ---- node tree -----------------------------------------------------------------
tree=$(mktemp -d /tmp/moxt-demo.XXXXXX)
heading "Node tree: $tree"

"$src/scripts/demo-tree.sh" "$tree"

inbound=$(awk 'toupper($1) == "IN" { print $2; exit }' "$tree/TIC.CFG")
hold=$(awk 'toupper($1) == "HOLD" { print $2; exit }' "$tree/TIC.CFG")

# ---- the setup check ----------------------------------------------------------
heading "Checking the setup: moxtp --check /C$tree/TIC.CFG"
"$moxtp" --check "/C$tree/TIC.CFG"

# ---- a received file and its TIC -------------------------------------------------
file=NODEDIFF.A24
{
    echo ";A Nodelist difference file for day 24"
    for i in $(seq 1 40); do
        echo "A,${i},Demo_System_${i},Anytown,Sysop_${i},1-555-000-$((1000 + i)),33600,CM,XA,IBN"
    done
} >"$inbound/$file"

# CRC-32 of the file: gzip's trailer carries it, little-endian.
crc=$(gzip -c "$inbound/$file" | tail -c 8 | head -c 4 | od -An -tx1 |
      awk '{ printf "%s%s%s%s", toupper($4), toupper($3), toupper($2), toupper($1) }')
crc=$(echo "$crc" | sed "s/^0*//"); crc=${crc:-0}
sent=$(( $(date +%s) - 600 ))
sentdate=$(LC_ALL=C TZ=GMT0 date -d "@$sent" '+%a %b %d %H:%M:%S %Y')

tic=$inbound/RX000001.TIC
printf '%s\r\n' \
    "Area NODEDIFF" \
    "File $file" \
    "Desc Nodelist difference for day 24" \
    "Origin 1:234/1" \
    "From 1:234/1" \
    "CRC $crc" \
    "Created by the hub's file processor" \
    "Path 1:234/1 $sent $sentdate GMT" \
    "Seenby 1:234/1" \
    "Pw secret1" >"$tic"

heading "Received TIC ${tic#"$tree"/} (lines end in CR LF)"
show "$tic"
heading "Inbound before the run"
ls -l "$inbound"

# ---- the run -----------------------------------------------------------------
heading "Running: moxtp /C$tree/TIC.CFG (in $tree)"
set +e
(cd "$tree" && "$moxtp" "/C$tree/TIC.CFG" >"$tree/moxt.log" 2>"$tree/console.txt")
code=$?
set -e
echo "exit code $code"

heading "Log ($tree/moxt.log)"
cat "$tree/moxt.log"

heading "Inbound after the run"
ls -l "$inbound"

heading "Area directory files/nodediff"
ls -l "$tree/files/nodediff"
heading "files/nodediff/FILES.BBS"
show "$tree/files/nodediff/FILES.BBS"

heading "Outbound FLO files"
find "$tree" -path "$tree/outb*" -type f | sort | while read -r flo; do
    printf -- '--- %s\n' "${flo#"$tree"/}"
    show "$flo"
done

heading "Outbound control files in ${hold#"$tree"/}"
ls -l "$hold"

# One outbound TIC: the one attached for 2:280/1 in zone 2, which is reached
# through our AKA 2:280/50.
one=$(sed -n 's/\r$//; s/^[#^]//p' "$tree/outb.002/01180001.FLO" 2>/dev/null | grep -i '\.tic$' | head -n 1 || true)
if [ -z "$one" ]; then
    one=$(find "$hold" -maxdepth 1 -iname '*.tic' | sort | head -n 1)
fi
if [ -n "$one" ]; then
    heading "Outbound TIC ${one#"$tree"/} (for 2:280/1)"
    show "$one"
fi

heading "Done"
echo "The node tree is kept in $tree"
echo "Remove it with: rm -rf $tree"
exit "$code"
