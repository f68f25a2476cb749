"""scripts/ctest_summary.py against a CTest run written as CTest writes it: its console output and
its LastTest.log."""

import subprocess
import sys
from pathlib import Path

SCRIPT = Path(__file__).resolve().parents[2] / "scripts/ctest_summary.py"


def entry(number, name, output, result="Test Passed."):
    return (f"{number}/5 Testing: {name}\n{number}/5 Test: {name}\nCommand: \"x\"\nDirectory: /d\n"
            f"\"{name}\" start time: Jan 03 04:34 UTC\nOutput:\n{'-' * 58}\n{output}\n<end of output>\n"
            f"Test time =   0.01 sec\n{'-' * 58}\n{result}\n\"{name}\" end time: Jan 03 04:34 UTC\n{'-' * 58}\n")


def summarise(tmp_path, console, entries=()):
    (tmp_path / "Testing/Temporary").mkdir(parents=True)
    (tmp_path / "Testing/Temporary/LastTest.log").write_text("Start testing: Jan 03 04:34 UTC\n" + "".join(entries))
    log = tmp_path / "step.out"
    log.write_text(f"Test project {tmp_path}\n{console}")
    done = subprocess.run([sys.executable, str(SCRIPT), str(log)], capture_output=True, text=True, check=True)
    return done.stdout.strip()


def test_failed_and_skipped_entries_and_skips_inside_passing_ones(tmp_path):
    console = ("60% tests passed, 1 tests failed out of 5\n\nTotal Test time (real) =   1.00 sec\n\n"
               "The following tests did not run:\n\t  4 - system.wayland (Skipped)\n\n"
               "The following tests FAILED:\n\t  5 - system.kill (Failed)\nErrors while running CTest\n")
    entries = [
        entry(1, "system.sandbox", ".s..\n=== short test summary info ===\n"
              "SKIPPED [1] tests/system/test_sandbox.py:40: bwrap cannot mount /proc here\n3 passed, 1 skipped in 2.10s"),
        entry(2, "FileLayer.Exchange", "[ RUN      ] FileLayer.Exchange\n/src/file_test.cpp:12: Skipped\n"
              "renameat2 is not there\n\n[  SKIPPED ] FileLayer.Exchange (0 ms)\n"
              "[  PASSED  ] 0 tests.\n[  SKIPPED ] 1 test, listed below:\n[  SKIPPED ] FileLayer.Exchange"),
        entry(3, "Store.Loads", "[  PASSED  ] 1 test."),
        # A failed entry's skips are not counted again: the entry already failed.
        entry(5, "system.kill", "F.s\n1 failed, 1 passed, 1 skipped in 1.00s", "Test Failed."),
    ]
    assert summarise(tmp_path, console, entries) == (
        "3 passed, 1 failed (system.kill), 1 skipped (system.wayland); 2 skipped inside: "
        "system.sandbox (1: bwrap cannot mount /proc here), FileLayer.Exchange (1: renameat2 is not there)")


def test_a_clean_run_and_an_output_without_ctest(tmp_path):
    assert summarise(tmp_path, "100% tests passed, 0 tests failed out of 1\n",
                     [entry(1, "Store.Loads", "4 passed in 0.10s")]) == "1 passed, 0 failed"
    (tmp_path / "other").mkdir()
    assert summarise(tmp_path / "other", "make: *** [all] Error 2\n") == ""
