#!/usr/bin/env bash
# Cross-builds Quillbox for Windows and runs its tests under wine, in a wine prefix of its own that
# is made for this run in a temporary folder and removed afterwards.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
cmake --preset windows >/dev/null
cmake --build --preset windows -j 2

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
