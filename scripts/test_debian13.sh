#!/usr/bin/env bash
# Quillbox on Debian 13 from a Debian 12 machine. In a minimal Debian 13 made with debootstrap
# (kept in build/debian-13 between runs, made again when missing): the bootstrap's run set, the unit
# tests built against Debian 13's libraries (its simdjson too) and run; then the Debian 12 package,
# built here from build/, installed there with apt and started under Xvfb with a session bus
# (tests/debian13/run_installed.sh). Needs root; the first run fetches about 700 packages.
#
# All mounts live in a mount namespace of this script's own, so none outlives it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
target="$root/build/debian-13"
jobs=${QUILLBOX_JOBS:-$(nproc)}

if [ "$(id -u)" -ne 0 ]; then
  echo "debian13: skipped: debootstrap and chroot need root"
  exit 77
fi
for tool in debootstrap unshare; do
  command -v "$tool" >/dev/null 2>&1 || { echo "debian13: skipped: $tool is not installed (scripts/bootstrap.sh test)"; exit 77; }
done

if [ ! -f "$target/.quillbox-made" ]; then
  # Debian's archive as this machine's apt reaches it.
  mirror=$(apt-get indextargets --format '$(REPO_URI)' 'Created-By: Packages' 'Label: Debian' | head -n 1)
  [ -n "$mirror" ] || { echo "debian13: this machine's apt lists name no Debian archive (apt-get update)"; exit 1; }
  rm -rf "$target"
  echo "debian13: making a minimal Debian 13 in $target"
  debootstrap --variant=minbase trixie "$target" "$mirror" >"$root/build/debian-13.log" 2>&1 ||
    { tail -n 20 "$root/build/debian-13.log"; echo "debian13: debootstrap failed"; exit 1; }
  touch "$target/.quillbox-made"
fi

# The package built on Debian 12, from the default build.
package_dir=$(mktemp -d)
trap 'rm -rf "$package_dir"' EXIT
cpack -G DEB --config "$root/build/CPackConfig.cmake" -B "$package_dir" >/dev/null
package=$(ls "$package_dir"/*.deb)
cp "$package" "$target/tmp/quillbox.deb"

# Inside: the source tree as /quillbox (with the npm packages the host installed, so that no npm
# registry is needed there), the build in /root/build of its own.
inside='
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive LANG=C.UTF-8 PATH=/usr/sbin:/usr/bin:/sbin:/bin
apt=(apt-get -o DPkg::Lock::Timeout=600 -q)
bash /quillbox/scripts/bootstrap.sh run
# The unit tests, the system simdjson they are built with here, and what starting the package needs.
extra=(libgtest-dev libgmock-dev libsimdjson-dev python3 librsvg2-common
       xvfb xauth dbus libglib2.0-bin xdotool)
missing=$(dpkg-query -W -f="\${Status} \${Package}\n" "${extra[@]}" 2>&1 | grep -v "^install ok installed" || true)
[ -z "$missing" ] || "${apt[@]}" install -y --no-install-recommends "${extra[@]}"
[ -s /etc/machine-id ] || dbus-uuidgen >/etc/machine-id
echo "debian13: $(dpkg-query -W -f="\${Status}\n" | grep -c "^install ok installed") packages installed"
cmake -S /quillbox -B /root/build -DQUILLBOX_SYSTEM_SIMDJSON=ON -DQUILLBOX_BUILD_SYSTEM_TESTS=OFF >/dev/null
cmake --build /root/build -j "$QUILLBOX_JOBS" --target quillbox_core_tests quillbox_config_tests quillbox_shell_tests quillbox_gtk_tests
ctest --test-dir /root/build -j 4 -L unit --output-on-failure
"${apt[@]}" install -y --no-install-recommends --reinstall /tmp/quillbox.deb
bash /quillbox/tests/debian13/run_installed.sh
"${apt[@]}" purge -y quillbox >/dev/null
'
# The chroot's root a mount point of its own, so that bubblewrap can pivot into its sandbox there.
unshare --mount --propagation private bash -euc '
  target=$1 root=$2
  mount --bind "$target" "$target"
  mount -t proc proc "$target/proc"
  for m in sys dev dev/pts; do mount --rbind "/$m" "$target/$m"; done
  mount -t tmpfs tmpfs "$target/dev/shm"
  mkdir -p "$target/quillbox"
  mount --bind "$root" "$target/quillbox"
  cp /etc/resolv.conf "$target/etc/"
  exec chroot "$target" env QUILLBOX_JOBS="$4" bash -c "$3"
' unshare "$target" "$root" "$inside" "$jobs"
