#!/usr/bin/env bash
# Builds everything and runs every test, one step after another: the build, the unit, page and
# system tests, the other checks, the unit tests under the sanitizers and a short fuzz run. Every
# step runs even when an earlier one failed (a step that needs a failed one is reported as skipped,
# with the reason); the run ends with a summary of all steps and fails if any step failed.
#
#   scripts/test.sh              every step
#   scripts/test.sh unit system  only the steps named (as in the summary)
#
# Adding a step is one line in the list at the bottom:
#   step NAME [--needs STEP] COMMAND ARGS...
# The command's status decides: 0 passed, 77 skipped, else failed. The summary shows the counts of
# the last CTest run in the step's output (with the tests skipped inside its entries), or those the
# command wrote, a line "N passed, N failed[, N skipped]", to the file named by $QUILLBOX_STEP_COUNTS;
# without counts, a step that did not pass shows its last line of output as the reason.
set -uo pipefail
# Read whole before it runs, so a checkout that changes this file mid-run doesn't derail it.
{
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

if ! bash "$root/scripts/bootstrap.sh" test; then
  echo "test: the bootstrap did not finish; nothing was built or tested" >&2
  exit 1
fi

wanted=("$@")
jobs=${QUILLBOX_JOBS:-$(nproc)}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
summary=()
declare -A outcome
passed=0 failed=0 skipped=0 tests_skipped=0

# ctest_counts LOG: the counts of the last CTest run in LOG, with the names of the failed and
# skipped tests and the skips inside passing entries; nothing when LOG has none.
ctest_counts() {
  python3 "$root/scripts/ctest_summary.py" "$1"
}

# ctest_group BUILD_DIR LABEL [ctest options...]: the tests labelled LABEL (tests/CMakeLists.txt);
# skipped when there are none.
ctest_group() {
  local dir=$1 label=$2
  shift 2
  local log="$work/ctest.log"
  ctest --test-dir "$dir" -j 2 --output-on-failure -L "^$label\$" "$@" 2>&1 | tee "$log"
  local status=${PIPESTATUS[0]}
  if grep -q '^No tests were found' "$log"; then
    echo "no tests labelled $label"
    return 77
  fi
  return "$status"
}

# ctest_rest BUILD_DIR: every test that none of the other steps runs (labelled check, or not at all).
ctest_rest() {
  local log="$work/ctest.log"
  ctest --test-dir "$1" -j 2 --output-on-failure -LE '^(unit|page|system)$' 2>&1 | tee "$log"
  local status=${PIPESTATUS[0]}
  if grep -q '^No tests were found' "$log"; then
    echo "no other tests"
    return 77
  fi
  return "$status"
}

build_default() {
  cmake --preset default >/dev/null && cmake --build --preset default -j "$jobs"
}

# The unit tests again under AddressSanitizer and UndefinedBehaviorSanitizer (only they: the rest
# would double the run for little).
sanitizer() {
  cmake -S "$root" -B "$root/build-asan" -DQUILLBOX_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null &&
    cmake --build "$root/build-asan" -j "$jobs" --target quillbox_core_tests quillbox_shell_tests || return 1
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    ctest_group "$root/build-asan" unit
}

# step NAME [--needs STEP] COMMAND ARGS...
step() {
  local name=$1 needs=
  shift
  if [ "${1:-}" = --needs ]; then
    needs=$2
    shift 2
  fi
  if ((${#wanted[@]})) && [[ " ${wanted[*]} " != *" $name "* ]]; then
    return
  fi
  local counts="$work/$name.counts" detail reason status start=$SECONDS
  : >"$counts"
  printf '\n==> %s\n' "$name"
  if [ -n "$needs" ] && [ "${outcome[$needs]:-passed}" != passed ]; then
    echo "the $needs step did not pass" >"$work/$name.out"
    status=77
  else
    QUILLBOX_STEP_COUNTS="$counts" "$@" 2>&1 | tee "$work/$name.out"
    status=${PIPESTATUS[0]}
  fi
  detail=$(head -n 1 "$counts")
  detail=${detail:-$(ctest_counts "$work/$name.out")}
  # A step that did not pass, with no failed test in its counts, gives its last line of output as
  # the reason.
  if [ "$status" != 0 ] && ! [[ $detail =~ [1-9][0-9]*\ failed ]]; then
    reason=$(grep -v '^[[:space:]]*$' "$work/$name.out" | tail -n 1)
    detail=${detail:+$detail; }$reason
  fi
  case $status in
    0) outcome[$name]=passed; passed=$((passed + 1)) ;;
    77) outcome[$name]=skipped; skipped=$((skipped + 1)) ;;
    *) outcome[$name]=FAILED; failed=$((failed + 1)) ;;
  esac
  # Tests skipped within a step that ran: CTest entries it skipped, and skips inside passing ones.
  [[ $detail =~ ,\ ([0-9]+)\ skipped\  ]] && tests_skipped=$((tests_skipped + BASH_REMATCH[1]))
  [[ $detail =~ \;\ ([0-9]+)\ skipped\ inside ]] && tests_skipped=$((tests_skipped + BASH_REMATCH[1]))
  summary+=("$(printf '  %-10s %-8s %6s  %s' "$name" "${outcome[$name]}" "$((SECONDS - start)) s" "$detail")")
}

step build      build_default
step unit       --needs build ctest_group "$root/build" unit
step page       --needs build ctest_group "$root/build" page
step system     --needs build ctest_group "$root/build" system
step checks     --needs build ctest_rest "$root/build"
step sanitizer  sanitizer
step fuzz       bash "$root/scripts/fuzz.sh" 5
step windows    bash "$root/scripts/test_windows.sh"
step debian13   --needs build bash "$root/scripts/test_debian13.sh"

printf '\nSummary\n'
printf '%s\n' "${summary[@]}"
((tests_skipped == 0)) || echo "$tests_skipped tests were skipped inside the steps (their lines say which and why)"
echo "$passed passed, $failed failed, $skipped skipped"
((failed == 0))
exit
}
