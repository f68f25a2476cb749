#!/usr/bin/python3
"""Time from Quillbox's start until the manager is drawn, with the web-font service misbehaving in
each way tests/system/private_network.py makes (dropped packets, a host that accepts and never
answers, a proxy that accepts and never answers, a host that holds every request), beside the floor
measured in the same run: a service that cannot be had at all (no name resolves), which the page
never waits for. Each start runs in a network of its own; nothing leaves it.

Times count from the program's start (after the namespace's set-up); "drawn" is the first grab of the window that holds the accent colour, polled every 20 ms.

  font_faults_bench.py --quillbox BUILD/bin/quillbox-testhook [--starts 5]
"""
import argparse
import json
import statistics
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tests" / "system"))
from harness import HookClient, Quillbox, desktop_session, wait_for  # noqa: E402
from private_network import environment, wrapper  # noqa: E402
from test_fonts import drawn  # noqa: E402

FAULTS = ("none", "drop", "stall", "proxy", "slow")


def time_to_drawn(binary, fault):
    with desktop_session(prefix="quillbox-bench-fonts-") as desktop, tempfile.TemporaryDirectory() as state:
        program = Quillbox(desktop, program=binary, wrapper=wrapper(fault, state), extra_env=environment(fault))
        try:
            wait_for(lambda: program.socket_path.exists() or program.process.poll() is not None, "the socket")
            hook = HookClient.open(program.socket_path, running=lambda: program.process.poll() is None)
            program.hook = hook
            xid = wait_for(lambda: hook.request(op="xid", window="main").get("ok"), "the manager", interval=0.02)
            wait_for(lambda: drawn(desktop, xid), "the manager drawn", timeout=120, interval=0.02)
            # From the program's start, after the namespace's set-up (the slow host makes its certificate).
            return time.monotonic() - json.loads((Path(state) / "state.json").read_text())["started"]
        finally:
            program.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--quillbox", required=True)
    parser.add_argument("--starts", type=int, default=5)
    options = parser.parse_args()
    times = {fault: [] for fault in FAULTS}
    # Interleaved, so a busy moment of the machine falls on every fault alike.
    for _ in range(options.starts):
        for fault in FAULTS:
            times[fault].append(time_to_drawn(options.quillbox, fault))
    floor = statistics.median(times["none"])
    print(f"{'font service':<32} {'median s':>9} {'max s':>7} {'× floor':>8}")
    names = {"none": "cannot be had (floor)", "drop": "drops every packet", "stall": "accepts, never answers",
             "proxy": "proxy accepts, never answers", "slow": "holds every request"}
    for fault in FAULTS:
        median = statistics.median(times[fault])
        print(f"{names[fault]:<32} {median:>9.2f} {max(times[fault]):>7.2f} {median / floor:>8.2f}")


if __name__ == "__main__":
    main()
