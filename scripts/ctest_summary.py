#!/usr/bin/env python3
"""The counts of the last CTest run in a step's output, for scripts/test.sh's summary:

    N passed, N failed (names), N skipped (names); N skipped inside: entry (count: reason), ...

"Skipped inside" counts the tests that a passing CTest entry skipped within itself (a pytest file's
skips, a GoogleTest binary's GTEST_SKIP), read from that run's Testing/Temporary/LastTest.log.
Prints nothing when the output holds no CTest summary."""

import re
import sys
from pathlib import Path

SUMMARY = re.compile(r"\d+% tests passed, (\d+) tests? failed out of (\d+)")
LISTED = re.compile(r"^\s*\d+ - (\S+)(?: \((\w+)\))?")
PYTEST_TOTALS = re.compile(r"\b(\d+) skipped\b.* in [\d.]+s\b")
PYTEST_REASON = re.compile(r"^SKIPPED \[\d+\] [^:]+:\d+: (.*)")
GTEST_SKIPPED = re.compile(r"^\[  SKIPPED \] \S+ \(\d+ ms\)")


def listed_after(lines, heading, status=None):
    """The test names CTest lists under heading (with status in parentheses, when given)."""
    names, inside = [], False
    for line in lines:
        if line.startswith(heading):
            inside, names = True, []
        elif inside:
            match = LISTED.match(line)
            if not match:
                inside = False
            elif status is None or match.group(2) == status:
                names.append(match.group(1))
    return names


def skips_inside(log):
    """(entry, count, first reason) for each passing entry that skipped tests within itself."""
    found, name, output, in_output = [], None, [], False
    for line in log.read_text(encoding="utf-8", errors="replace").splitlines():
        if match := re.match(r"^\d+/\d+ Test: (.+)$", line):
            name, output = match.group(1), []
        elif line == "Output:":
            in_output = True
        elif line.startswith("<end of output>"):
            in_output = False
        elif in_output:
            output.append(line)
        elif line == "Test Passed." and name:
            count, reason = 0, ""
            for i, text in enumerate(output):
                if match := PYTEST_TOTALS.search(text):
                    count = int(match.group(1))
                elif GTEST_SKIPPED.match(text):
                    count += 1
                if not reason:
                    if match := PYTEST_REASON.match(text):
                        reason = match.group(1)
                    elif text.endswith(": Skipped") and i + 1 < len(output):
                        reason = output[i + 1].strip()
            if count:
                found.append((name, count, reason))
    return found


def main(path):
    lines = Path(path).read_text(encoding="utf-8", errors="replace").splitlines()
    at = max((i for i, line in enumerate(lines) if SUMMARY.search(line)), default=None)
    if at is None:
        return
    failed, total = map(int, SUMMARY.search(lines[at]).groups())
    rest = lines[at:]
    failed_names = listed_after(rest, "The following tests FAILED:")
    skipped_names = listed_after(rest, "The following tests did not run:", "Skipped")
    passed = total - failed - len(skipped_names)
    text = f"{passed} passed, {failed} failed"
    if failed_names:
        text += f" ({' '.join(failed_names)})"
    if skipped_names:
        text += f", {len(skipped_names)} skipped ({' '.join(skipped_names)})"
    projects = [m.group(1) for line in lines[:at] if (m := re.match(r"^Test project (\S+)", line))]
    log = Path(projects[-1]) / "Testing/Temporary/LastTest.log" if projects else None
    if log and log.is_file():
        inside = skips_inside(log)
        if inside:
            parts = [f"{name} ({count}{': ' + reason if reason else ''})" for name, count, reason in inside]
            text += f"; {sum(c for _, c, _ in inside)} skipped inside: {', '.join(parts)}"
    print(text)


if __name__ == "__main__":
    main(sys.argv[1])
