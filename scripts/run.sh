#!/usr/bin/env bash
# Builds Quillbox and runs it on the current display.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/bootstrap.sh"
cd "$root"
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
exec "$root/build-release/bin/quillbox"
