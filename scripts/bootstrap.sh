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
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$p")
done
# A Node.js from elsewhere may already be there; only fall back to Debian's when none is.
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)

if ((${#missing[@]})); then
  echo "bootstrap: installing ${missing[*]}"
  as_root=()
  [ "$(id -u)" -eq 0 ] || as_root=(sudo)
  "${as_root[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Page dependencies, exactly as the lock file says; skipped when the lock has not changed since.
if [ -f "$root/web/package-lock.json" ]; then
  stamp="$root/web/node_modules/.quillbox-lock"
  if [ ! -f "$stamp" ] || ! cmp -s "$root/web/package-lock.json" "$stamp"; then
    (cd "$root/web" && npm ci --no-audit --no-fund --loglevel=error)
    cp "$root/web/package-lock.json" "$stamp"
  fi
fi
