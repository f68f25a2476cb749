#!/usr/bin/env bash
# Builds the fuzzers with clang 19 (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer) and runs
# each for SECONDS seconds (default 5) from the seeds in tests/fuzz/seeds, in a scratch corpus.
# Longer by hand: scripts/fuzz.sh 300. Prints each target's executions and time; every target runs
# even when an earlier one found a fault, whose input is then kept.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-5}
build="$root/build-fuzz"
if ! command -v clang++-19 >/dev/null 2>&1; then
  echo "fuzz: skipped: clang++-19 is not installed (scripts/bootstrap.sh test installs it where the archive has it)"
  exit 77
fi
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLBOX_BUILD_FUZZERS=ON \
  -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 >/dev/null
cmake --build "$build" -j 2 --target fuzz_store_reader fuzz_store_writer fuzz_bridge
work=$(mktemp -d)
keep=
trap '[ -n "$keep" ] || rm -rf "$work"' EXIT
faults=0 clean=0
for target in store_reader store_writer bridge; do
  mkdir -p "$work/$target"
  cp "$root/tests/fuzz/seeds/$target/"* "$work/$target/"
  log="$work/$target.log"
  if ! "$build/tests/fuzz/fuzz_$target" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="$work/$target-" "$work/$target" >"$log" 2>&1; then
    tail -n 40 "$log"
    echo "fuzz: fuzz_$target found a fault (its input is kept in $work)"
    keep=yes
    faults=$((faults + 1))
    continue
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  echo "fuzz: fuzz_$target: $runs executions in ${seconds} s, no fault"
  clean=$((clean + 1))
done
# scripts/test.sh shows the targets' counts in its summary.
[ -z "${QUILLBOX_STEP_COUNTS:-}" ] || echo "$clean passed, $faults failed" >"$QUILLBOX_STEP_COUNTS"
((faults == 0))
