#!/usr/bin/env bash
# Cross-builds Quillbox for Windows with its installer and zip, and runs its tests: unit and system
# tests under wine, in a wine prefix of its own that is made for this run in a temporary folder and
# removed afterwards, and the pages in Chromium.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
cmake --preset windows >/dev/null
cmake --build --preset windows -j 2
# The packages come from one command each; the installer test runs the installer.
cmake --build --preset windows -j 2 --target installer portable_zip

wine=/usr/lib/wine/wine64
prefix=$(mktemp -d "${TMPDIR:-/tmp}/quillbox-wine.XXXXXX")
cleanup() {
  WINEPREFIX="$prefix" /usr/lib/wine/wineserver -k 2>/dev/null || true
  rm -rf "$prefix"
}
trap cleanup EXIT
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Once per run: making a prefix takes far longer than any test.
"$wine" wineboot -i >/dev/null 2>&1
ctest --preset windows -j 2 "$@"
