#!/usr/bin/env bash
# Builds a release of Quillbox and runs it on the current display; installs only what that needs
# (scripts/bootstrap.sh run).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/bootstrap.sh" run
cd "$root"
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
exec "$root/build-release/bin/quillbox"
