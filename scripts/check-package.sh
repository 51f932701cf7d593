#!/usr/bin/env bash
# Checks the Debian package: builds it with scripts/package.sh (or takes the
# .deb given as the argument), then
#   1. lintian reports no error and no warning;
#   2. the package holds the programs, the manual pages, the documentation
#      (every document over 4 KiB compressed with gzip -9n, as Debian wants),
#      README.Debian, the copyright file and the example; its Depends line
#      was computed and it suggests binkd and crashmail;
#   3. the programs unpacked with dpkg-deb -x run: --version, --help and
#      --check;
#   4. every manual page renders without a warning (man -l, groff -ww,
#      mandoc -T lint).
set -euo pipefail
cd "$(dirname "$0")/.."

for tool in lintian dpkg-deb groff mandoc man; do
    command -v "$tool" >/dev/null || { echo "check-package.sh: $tool is missing" >&2; exit 1; }
done

deb=${1:-$(scripts/package.sh)}
[ -f "$deb" ] || { echo "check-package.sh: no package $deb" >&2; exit 1; }
echo "== checking $deb"
case "$(basename "$deb")" in
    moxt_*_*.deb) ;;
    *) echo "FAIL: package file name $(basename "$deb") is not moxt_<version>_<arch>.deb"; exit 1 ;;
esac

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# ---- 1. lintian ----------------------------------------------------------------------------
echo "-- lintian"
if report=$(lintian --fail-on error,warning "$deb" 2>&1); then ok=1; else ok=0; fi
grep -v '^running with root privileges' <<<"$report" || true
[ "$ok" = 1 ] || fail "lintian reports errors or warnings"

# ---- 2. contents -----------------------------------------------------------------------------
echo "-- contents"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
dpkg-deb -x "$deb" "$tmp/root"
doc=usr/share/doc/moxt
for f in usr/bin/moxtp usr/bin/ovadop \
         usr/share/man/man1/moxtp.1.gz usr/share/man/man1/ovadop.1.gz usr/share/man/man5/tic.cfg.5.gz \
         $doc/README.md.gz $doc/README.Debian $doc/copyright $doc/changelog.gz \
         $doc/docs/mailer.md.gz $doc/docs/announcer.md.gz $doc/docs/fido.md.gz \
         $doc/examples/TIC.CFG.gz; do
    [ -f "$tmp/root/$f" ] || fail "/$f is not in the package"
done
# Every document larger than 4 KiB is compressed, and every compressed one is
# whole and made with -n (no name, no time stamp in its header).
while IFS= read -r -d '' f; do
    case "$f" in
        */copyright) ;;
        *.gz)
            gzip -t "$f" || fail "/${f#"$tmp/root/"} is no whole gzip file"
            header=$(head -c 8 "$f" | od -An -tx1 | tr -d ' \n')
            flags=${header:6:2}; mtime=${header:8:8}
            if [ $((0x$flags & 0x08)) -ne 0 ] || [ "$mtime" != 00000000 ]; then
                fail "/${f#"$tmp/root/"} carries a name or a time stamp (not gzip -9n)"
            fi ;;
        *) [ "$(stat -c %s "$f")" -le 4096 ] || fail "/${f#"$tmp/root/"} is larger than 4 KiB and not compressed" ;;
    esac
done < <(find "$tmp/root/$doc" -type f -print0)
first=$(zcat "$tmp/root/$doc/README.md.gz" 2>/dev/null | sed -n 1p)
[[ "$first" == "# MOXT"* ]] || fail "README.md.gz does not hold the README"
suggests=$(dpkg-deb -f "$deb" Suggests)
echo "Suggests: $suggests"
case "$suggests" in
    *binkd*crashmail*) ;;
    *) fail "Suggests ($suggests) does not name binkd and crashmail" ;;
esac
head -n 1 "$tmp/root/usr/share/doc/moxt/copyright" |
    grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "the copyright file is not in the machine-readable form"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
case "$depends" in
    *libc6*libstdc++6*|*libstdc++6*libc6*) ;;
    *) fail "Depends ($depends) does not name libc6 and libstdc++6" ;;
esac
for p in moxtp ovadop; do
    file "$tmp/root/usr/bin/$p" | grep -q ', stripped' || fail "/usr/bin/$p is not stripped"
done

# ---- 3. the unpacked programs run ----------------------------------------------------------------
echo "-- unpacked programs"
version=$(dpkg-deb -f "$deb" Version)
for p in moxtp ovadop; do
    out=$("$tmp/root/usr/bin/$p" --version 2>/dev/null) || fail "$p --version exits with $?"
    [ "$out" = "$p $version" ] || fail "$p --version prints '$out', not '$p $version'"
    help=$("$tmp/root/usr/bin/$p" --help 2>/dev/null) || fail "$p --help exits with $?"
    [ "$(tail -n 1 <<<"$help")" = "See $p(1)." ] || fail "$p --help does not end with 'See $p(1).'"
    # the setup check of a configuration that is not there: one problem
    rc=0
    check=$("$tmp/root/usr/bin/$p" --check "/C$tmp/none.cfg" 2>/dev/null) || rc=$?
    [ "$rc" = 4 ] && [ "$(tail -n 1 <<<"$check")" = "1 problem(s)" ] ||
        fail "$p --check on a missing configuration exits with $rc and prints '$check'"
    echo "$out"
done

# ---- 4. the manual pages render without warnings ----------------------------------------------------
echo "-- manual pages"
# Each renderer's messages on standard error; any message is a failure.
for page in "$tmp"/root/usr/share/man/man*/*.gz; do
    name=$(basename "$page" .gz)
    before=$failures
    msg=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null) || true
    [ -z "$msg" ] || fail "man -l $name: $msg"
    msg=$(zcat "$page" | groff -ww -z -mandoc 2>&1) || true
    [ -z "$msg" ] || fail "groff -ww $name: $msg"
    msg=$(mandoc -T lint -W warning "$page" 2>&1) || true
    [ -z "$msg" ] || fail "mandoc -T lint $name: $msg"
    [ "$failures" != "$before" ] || echo "$name renders without warnings"
done

if [ "$failures" -gt 0 ]; then
    echo "== $failures package check(s) failed"
    exit 1
fi
echo "== package checks passed"
