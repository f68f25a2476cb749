#!/usr/bin/env bash
# Installs what building, running and testing Quillbox needs. Idempotent and quiet when all is there.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

packages=(
  cmake g++ pkg-config
  libgtk-3-dev libwebkit2gtk-4.1-dev libbrotli-dev nlohmann-json3-dev libsimdjson-dev libx11-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth openbox xdotool xclip dbus dbus-x11 x11-utils x11-xserver-utils libglib2.0-bin
  python3 python3-gi python3-pytest gir1.2-glib-2.0
  hyperfine fonts-dejavu-core
  clang-16 libclang-rt-16-dev
  librsvg2-common  # gdk-pixbuf reads the SVG icon in its test
  dpkg-dev file lintian desktop-file-utils appstream  # the Debian package and its checks
  weston wl-clipboard  # a Wayland session for the portal tests
  g++-mingw-w64-x86-64-posix wine wine64 nsis  # the Windows build, its tests and its installer
  chromium  # the pages in WebView2's engine
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$p")
done
# A Node.js from elsewhere may already be there; only fall back to Debian's when none is.
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
if ((${#missing[@]})); then
  echo "bootstrap: installing ${missing[*]}"
  "${as_root[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The Windows build compiles the Brotli decoder and simdjson from Debian's source packages, unpacked
# into build-deps/ (ignored by git). Source lines are derived from the system's own Debian sources.
debian_sources="$root/build-deps/debian"
for source_package in brotli simdjson; do
  compgen -G "$debian_sources/$source_package-*/" >/dev/null && continue
  source_list=/etc/apt/sources.list.d/quillbox-sources.sources
  if [ ! -f "$source_list" ]; then
    # The main suites only: the security archive does not serve source packages here.
    awk 'BEGIN { RS = ""; ORS = "\n\n" } !/security/' /etc/apt/sources.list.d/debian.sources \
      | sed 's/^Types: deb$/Types: deb-src/' | "${as_root[@]}" tee "$source_list" >/dev/null
    "${as_root[@]}" apt-get update -qq
  fi
  mkdir -p "$debian_sources"
  (cd "$debian_sources" && apt-get source -qq "$source_package" >/dev/null 2>&1) \
    || { echo "bootstrap: apt-get source $source_package failed" >&2; exit 1; }
done
command -v dotnet >/dev/null 2>&1 \
  || echo "bootstrap: dotnet is not installed; the Windows build (preset windows) restores the WebView2 SDK with it"

# Page dependencies (and the Chromium page tests' driver), exactly as the lock files say; skipped
# when a lock has not changed since.
for package_dir in "$root/web" "$root/tests/windows/pages"; do
  [ -f "$package_dir/package-lock.json" ] || continue
  stamp="$package_dir/node_modules/.quillbox-lock"
  if [ ! -f "$stamp" ] || ! cmp -s "$package_dir/package-lock.json" "$stamp"; then
    (cd "$package_dir" && npm ci --no-audit --no-fund --loglevel=error)
    cp "$package_dir/package-lock.json" "$stamp"
  fi
done
