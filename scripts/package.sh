#!/usr/bin/env bash
# Builds the Debian package of Zorvik from build/ (configured as scripts/build.sh does) and
# prints the path of the .deb as its last line. Install it with: sudo apt install ./<deb>
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
[ -f build/CMakeCache.txt ] || cmake --preset default >/dev/null
# Only the program goes into the package.
cmake --build build -j"$(nproc)" --target zorvik
out="$root/build/package"
rm -f "$out"/*.deb
(cd build && cpack -G DEB -B "$out" >&2)
debs=("$out"/*.deb)
[ -f "${debs[0]}" ] || { echo "package.sh: cpack made no .deb" >&2; exit 1; }
echo "${debs[0]}"
