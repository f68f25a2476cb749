#!/usr/bin/env bash
# Installs what Quillbox needs, in two sets; quiet and quick when all is there already.
#
#   scripts/bootstrap.sh run    building, packaging and running: the toolchain, the libraries,
#                               Node.js and the page's npm packages (scripts/run.sh takes this)
#   scripts/bootstrap.sh test   that and everything the tests and benchmarks use (scripts/test.sh);
#                               also what a bare scripts/bootstrap.sh does
#   add --print to list what is missing and the commands that install it, and stop
#
# Debian packages need root: as root they are installed; otherwise through sudo when there is one
# that may be used; else the bootstrap prints the commands to run as root and stops (status 1).
# The same lists serve Debian 12 and 13: "a|b" takes the first name this release's archive has,
# and a test-set package the archive lacks is left out (the steps that need it say so).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

# Each set is one list; add a package on the line of what it is for.
run_packages=(
  cmake g++ pkg-config                                                   # the toolchain
  libgtk-3-dev libwebkit2gtk-4.1-dev libbrotli-dev libx11-dev libxrandr-dev # the native libraries
  nlohmann-json3-dev
  libglib2.0-dev-bin                                                     # gdbus-codegen, for the D-Bus skeletons
  dpkg-dev file                                                          # CPack's Debian package
  bubblewrap xdg-dbus-proxy                                              # the pages' sandbox
)
test_packages=(
  libgtest-dev libgmock-dev libbenchmark-dev hyperfine                   # unit tests, benchmarks
  xvfb xauth openbox xdotool xclip x11-utils x11-xserver-utils           # a private X desktop
  dbus dbus-x11 libglib2.0-bin at-spi2-core                              # a private session bus
  python3 python3-gi python3-pytest gir1.2-glib-2.0                      # the system tests
  fonts-dejavu-core                                                      # the same glyphs everywhere
  librsvg2-common                                                        # gdk-pixbuf reads the SVG icon
  clang-19 libclang-rt-19-dev                                            # the fuzzers
  lintian desktop-file-utils appstream                                   # the package's checks
  weston wl-clipboard                                                    # a Wayland session
  gnome-shell gnome-shell-extension-appindicator gnome-settings-daemon xwayland  # GNOME on Wayland, for real
  kwin-wayland plasma-desktop plasma-workspace kded5 kactivitymanagerd qtwayland5 # KDE Plasma on Wayland,
  xdg-desktop-portal xdg-desktop-portal-kde plasma-wayland-protocols libwayland-dev gir1.2-gtk-3.0 # for real
  g++-mingw-w64-x86-64-posix wine wine64 nsis                            # the Windows build, its tests, its installer
  osslsigncode openssl                                                   # signing it, with a test certificate
  chromium                                                               # the pages in WebView2's engine
  python3-pyatspi                                                        # the accessibility tree, read as a screen reader does
  debootstrap                                                            # a Debian 13 to build, test and install in
  fuse3 libfuse3-dev                                                     # a test file system with coarse times
  iproute2 openssl                                                       # a private network where the font service hangs
)
# The builds compile these from Debian's source packages, unpacked into build-deps/ (ignored by
# git); apt fetches them from deb-src lines made beside the system's own. simdjson is compiled into
# the program itself (its library's name differs between releases); Brotli into the Windows build.
run_source_packages=(simdjson)
test_source_packages=(brotli)
debian_sources="$root/build-deps/debian"

set_name=test print_only=
for argument in "$@"; do
  case $argument in
    run | test) set_name=$argument ;;
    --print) print_only=yes ;;
    *) echo "usage: scripts/bootstrap.sh [run|test] [--print]" >&2; exit 2 ;;
  esac
done

packages=("${run_packages[@]}") source_packages=("${run_source_packages[@]}")
[ "$set_name" = run ] || packages+=("${test_packages[@]}") source_packages+=("${test_source_packages[@]}")

# in_archive NAME: whether this release's archive, as apt last read it, has NAME to install.
in_archive() {
  local candidate
  candidate=$(apt-cache policy "$1" 2>/dev/null | sed -n 's/^ *Candidate: //p')
  [ -n "$candidate" ] && [ "$candidate" != "(none)" ]
}
# Sets missing (the names to install) and absent (test-set entries this archive lacks). Before apt
# has read any package lists, the first name of each entry is taken.
choose_packages() {
  local entry p chosen names lists_read=
  compgen -G '/var/lib/apt/lists/*_Packages*' >/dev/null && lists_read=yes
  missing=() absent=()
  for entry in "${packages[@]}"; do
    IFS='|' read -r -a names <<<"$entry"
    chosen=
    for p in "${names[@]}"; do
      dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$' && chosen=installed
    done
    [ -z "$chosen" ] || continue
    for p in "${names[@]}"; do
      if [ -z "$lists_read" ] || in_archive "$p"; then
        chosen=$p
        break
      fi
    done
    if [ -n "$chosen" ]; then
      missing+=("$chosen")
    elif [[ " ${run_packages[*]} " == *" $entry "* ]]; then
      missing+=("${names[0]}") # the run set cannot do without it: apt says what is wrong
    else
      absent+=("$entry")
    fi
  done
  # A Node.js from elsewhere may already be there; only fall back to Debian's when none is.
  command -v node >/dev/null 2>&1 || missing+=(nodejs)
  command -v npm >/dev/null 2>&1 || missing+=(npm)
}
choose_packages

# deb-src lines for the main suites (the security archive serves no source packages here), in the
# form of each file the system's own lines are in.
write_source_lines() {
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    awk 'BEGIN { RS = ""; ORS = "\n\n" } !/security/' /etc/apt/sources.list.d/debian.sources \
      | sed 's/^Types: deb$/Types: deb-src/' >/etc/apt/sources.list.d/quillbox-sources.sources
  fi
  if [ -f /etc/apt/sources.list ]; then
    grep -v security /etc/apt/sources.list | sed -n 's/^deb /deb-src /p' >/etc/apt/sources.list.d/quillbox-sources.list
  fi
}
need_source_lines=
if ! compgen -G '/etc/apt/sources.list.d/quillbox-sources.*' >/dev/null; then
  for source_package in "${source_packages[@]}"; do
    compgen -G "$debian_sources/$source_package-*/" >/dev/null || need_source_lines=yes
  done
fi

if ((${#missing[@]})) || [ -n "$need_source_lines" ]; then
  # Waits for another apt or dpkg to finish rather than failing at once.
  apt=(apt-get -o DPkg::Lock::Timeout=600)
  install=("${apt[@]}" install -y --no-install-recommends "${missing[@]}")
  as_root=()
  if [ -n "$print_only" ]; then
    as_root=(none)
  elif [ "$(id -u)" -ne 0 ]; then
    # sudo only when it can be used: without a terminal it must not need a password.
    if command -v sudo >/dev/null 2>&1 && { [ -t 0 ] || sudo -n true 2>/dev/null; }; then
      as_root=(sudo)
    else
      as_root=(none)
    fi
  fi
  if [ "${as_root[*]}" = none ]; then
    echo "bootstrap: the $set_name set needs ${#missing[@]} more Debian packages${need_source_lines:+ and deb-src lines}. As root, run:"
    [ -z "$need_source_lines" ] || { declare -f write_source_lines | sed 's/^/  /'; echo "  write_source_lines"; }
    echo "  ${apt[*]} update${missing[*]:+ && ${install[*]}}"
    echo "then run this again."
    [ -n "$print_only" ] && exit 0 || exit 1
  fi
  if [ -n "$need_source_lines" ]; then
    "${as_root[@]}" bash -c "$(declare -f write_source_lines); write_source_lines"
  fi
  "${as_root[@]}" "${apt[@]}" update -qq
  choose_packages # now from this release's own lists
  install=("${apt[@]}" install -y --no-install-recommends "${missing[@]}")
  if ((${#missing[@]})); then
    echo "bootstrap: installing ${missing[*]}"
    # -q: a line per package fetched, unpacked and set up, without progress bars.
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive "${install[@]}" -q
  fi
fi
((${#absent[@]} == 0)) ||
  echo "bootstrap: this release's archive has no ${absent[*]}; the tests that need them are skipped"
if [ -n "$print_only" ]; then
  echo "bootstrap: the $set_name set is installed"
  exit 0
fi

for source_package in "${source_packages[@]}"; do
  compgen -G "$debian_sources/$source_package-*/" >/dev/null && continue
  mkdir -p "$debian_sources"
  (cd "$debian_sources" && apt-get source -qq "$source_package" >/dev/null 2>&1) \
    || { echo "bootstrap: apt-get source $source_package failed" >&2; exit 1; }
done
if [ "$set_name" = test ]; then
  command -v dotnet >/dev/null 2>&1 \
    || echo "bootstrap: dotnet is not installed; the Windows build (preset windows) restores the WebView2 SDK with it"
fi

# npm packages exactly as the lock files say (the pages'; for the test set also the driver of the
# Chromium page tests); skipped when a lock has not changed since. The page build does the same for
# the pages when it finds them out of date.
package_dirs=("$root/web")
[ "$set_name" = run ] || package_dirs+=("$root/tests/windows/pages")
for package_dir in "${package_dirs[@]}"; do
  [ -f "$package_dir/package-lock.json" ] || continue
  stamp="$package_dir/node_modules/.quillbox-lock"
  if [ ! -f "$stamp" ] || ! cmp -s "$package_dir/package-lock.json" "$stamp"; then
    npm_log=$(mktemp)
    if ! (cd "$package_dir" && npm ci --no-audit --no-fund --loglevel=error) 2>&1 | tee "$npm_log"; then
      if grep -qE 'SELF_SIGNED_CERT|UNABLE_TO_(GET_ISSUER|VERIFY_LEAF)|CERT_(UNTRUSTED|HAS_EXPIRED)' "$npm_log"; then
        echo "bootstrap: npm could not verify its registry's certificate. Behind a proxy that inspects" \
          "TLS, add the proxy's certificate to /usr/local/share/ca-certificates/ and run" \
          "update-ca-certificates as root (or point NODE_EXTRA_CA_CERTS at it), then run this again" >&2
      fi
      rm -f "$npm_log"
      echo "bootstrap: npm ci failed in $package_dir" >&2
      exit 1
    fi
    rm -f "$npm_log"
    cp "$package_dir/package-lock.json" "$stamp"
  fi
done
