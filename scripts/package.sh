#!/usr/bin/env bash
# Builds the Debian package: a Release build of the programs alone in
# build-package/, with Debian's hardening flags, then `cpack -G DEB` there.
# Prints the path of moxt_<version>_<arch>.deb.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$(pwd)
build=$src/build-package
jobs=$(nproc 2>/dev/null || echo 2)

for tool in cmake cpack dpkg-shlibdeps dpkg-buildflags gzip; do
    command -v "$tool" >/dev/null || { echo "package.sh: $tool is missing (Debian: apt-get install cmake dpkg-dev gzip)" >&2; exit 1; }
done

# The flags Debian builds its packages with: optimisation, stack protector,
# fortified functions, full RELRO and bind-now, position-independent code.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
LDFLAGS="$(dpkg-buildflags --get LDFLAGS)"
export CXXFLAGS LDFLAGS

rm -rf "$build"
cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release -DMOXT_TESTS=OFF -DMOXT_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs" >/dev/null
(cd "$build" && cpack -G DEB >/dev/null)

deb=$(ls "$build"/moxt_*.deb)
echo "$deb"
