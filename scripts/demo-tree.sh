#!/usr/bin/env bash
# Makes the demo's node tree in the directory given: examples/TIC.CFG with
# every /var/spool/ftn/ path moved into the tree (written as TIC.CFG there,
# mode 0640, since it holds the node lists' passwords), and every directory
# it names. scripts/demo.sh runs moxtp on it; the tests check it with
# moxtp --check.
set -euo pipefail

src=$(cd "$(dirname "$0")/.." && pwd)
tree=${1:?usage: demo-tree.sh <directory>}
tree=${tree%/}

# The example names everything under /var/spool/ftn/; move that into the tree.
(umask 027 && sed "s#/var/spool/ftn/#$tree/#g" "$src/examples/TIC.CFG" >"$tree/TIC.CFG")

# Create every directory the configuration names: IN, HOLD, QDIR, TEMP,
# STOPDUP, REPLACE and MAIL take one, ZONE its second word, AREA its first.
awk '
    { kw = toupper($1) }
    kw ~ /^(IN|HOLD|QDIR|TEMP|STOPDUP|REPLACE|MAIL)$/ && $2 ~ /^\// { print $2 }
    kw == "ZONE" && $3 ~ /^\// { print $3 }
    kw == "AREA" && $2 ~ /^\// { print $2 }
' "$tree/TIC.CFG" | while read -r dir; do
    mkdir -p "$dir"
    echo "  ${dir#"$tree"/}/"
done
