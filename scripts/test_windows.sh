#!/usr/bin/env bash
# Cross-builds Quillbox for Windows with its installer and zip, and runs its tests: unit and system
# tests under wine, in a wine prefix of its own that is made for this run in a temporary folder and
# removed afterwards, and the pages in Chromium.
#
# Without dotnet (the .NET SDK, which Debian does not package) the WebView2 SDK cannot be restored:
# the script then says so and stops with status 77 (skipped), or fails under CI=true, where the
# Windows build must always run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
for tool in x86_64-w64-mingw32-g++-posix /usr/lib/wine/wine64 makensis; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "windows: skipped: $tool is not installed (scripts/bootstrap.sh test installs it where the archive has it)"
    exit 77
  fi
done
if ! command -v dotnet >/dev/null 2>&1 && ! compgen -G "$root/build-windows/nuget/packages/microsoft.web.webview2/*/build/native/include/WebView2.h" >/dev/null; then
  missing="dotnet is not installed (the .NET SDK 8 or later, from Microsoft: Debian has no package of it; see docs/windows.md)"
  if [ "${CI:-}" = true ]; then
    echo "windows: failed: $missing, and CI must run this step"
    exit 1
  fi
  echo "windows: skipped: $missing; CI runs this step"
  exit 77
fi
# Wine takes its code page from the locale: file names and texts are UTF-8 whatever the caller's is.
export LANG=C.UTF-8 LC_ALL=C.UTF-8
# Signed as a release would be, with a throw-away certificate made the first time for this build
# folder (tests/windows/signing/); the installer test checks every signature.
signing="$root/build-windows/test-signing"
[ -f "$signing/quillbox.p12" ] || bash "$root/tests/windows/signing/make_test_certificates.sh" "$signing"
cmake --preset windows -DQUILLBOX_SIGN_PKCS12="$signing/quillbox.p12" \
  -DQUILLBOX_SIGN_PASSWORD_FILE="$signing/password.txt" -DQUILLBOX_SIGN_TSA_CERTS="$signing/timestamper-chain.pem" \
  -DQUILLBOX_SIGN_TSA_KEY="$signing/timestamper.key" >/dev/null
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
