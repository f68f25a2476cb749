#!/usr/bin/env bash
# Builds the fuzzers with clang 16 (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer) and runs
# each for SECONDS seconds (default 5) from the seeds in tests/fuzz/seeds, in a scratch corpus.
# Longer by hand: scripts/fuzz.sh 300. Prints each target's executions and time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-5}
build="$root/build-fuzz"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLBOX_BUILD_FUZZERS=ON \
  -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 >/dev/null
cmake --build "$build" -j 2 --target fuzz_store_reader fuzz_store_writer fuzz_bridge
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for target in store_reader store_writer bridge; do
  mkdir -p "$work/$target"
  cp "$root/tests/fuzz/seeds/$target/"* "$work/$target/"
  log="$work/$target.log"
  if ! "$build/tests/fuzz/fuzz_$target" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="$work/" "$work/$target" >"$log" 2>&1; then
    tail -n 40 "$log"
    echo "fuzz: fuzz_$target found a fault (input kept in $work, kept for you)"
    trap - EXIT
    exit 1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  echo "fuzz: fuzz_$target: $runs executions in ${seconds} s, no fault"
done
