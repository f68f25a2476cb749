#!/usr/bin/env bash
# Builds everything and runs every test: unit, page and system.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/bootstrap.sh"
cd "$root"
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"
ctest --preset default -j 2

# The unit tests again under AddressSanitizer and UndefinedBehaviorSanitizer (only they: the rest
# would double the run for little).
cmake -S "$root" -B "$root/build-asan" -DQUILLBOX_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$root/build-asan" -j 2 --target quillbox_core_tests quillbox_shell_tests
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir "$root/build-asan" -j 2 -R '^[A-Z]'

# The fuzzers, a few seconds each (scripts/fuzz.sh SECONDS for a longer run).
bash "$root/scripts/fuzz.sh" 5

# The Windows build, its tests under wine.
bash "$root/scripts/test_windows.sh"
