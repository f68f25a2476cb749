#!/usr/bin/python3
"""Whether the UI keeps answering while the disk is slow: every flush of the store file and of its
folder held up 100 ms (a slow USB stick, a network share), 30 keys typed into the manager's editor,
then Ctrl+Space.

Runs the test-only build under its own Xvfb, openbox and private D-Bus, with the store's folder on
the system tests' FUSE file system (tests/system/coarse_fs.c, which holds up each fsync as told;
mounting it needs root and /dev/fuse). A thread of this process pings the UI thread over the test
hook every 10 ms from before the first key until quick search shows the last key's list; each
ping's round trip is how long the UI thread took to answer. The floor is the same pings with the
program at rest on the same file system, nothing held up.

  slow_disk_bench.py --quillbox BUILD/bin/quillbox-testhook [--keys 30] [--delay-ms 100]
"""
import argparse
import json
import os
import statistics
import sys
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tests" / "system"))
import pytest  # noqa: E402  (mounts.py skips through it when it cannot mount)
from harness import HookClient, Quillbox, desktop_session, wait_for  # noqa: E402
from mounts import store_folder_on  # noqa: E402
from pages import CONTENT, Manager  # noqa: E402

GOAL_MS = 100.0


class Pinger(threading.Thread):
    """Pings the UI thread on a connection of its own, every `interval` seconds, until stopped."""

    def __init__(self, socket_path, interval=0.01):
        super().__init__(daemon=True)
        self.hook = HookClient.open(socket_path)
        self.interval = interval
        self.times = []
        self.stopped = threading.Event()

    def run(self):
        while not self.stopped.is_set():
            started = time.perf_counter()
            self.hook.ok(op="ping")
            self.times.append((time.perf_counter() - started) * 1000)
            time.sleep(self.interval)

    def stop(self):
        self.stopped.set()
        self.join()
        self.hook.close()
        return self.times


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, max(0, round(p / 100 * len(ordered) + 0.5) - 1))]


def line(name, values):
    return (f"{name:<36} median {statistics.median(values):7.2f} ms   p95 {percentile(values, 95):7.2f} ms   "
            f"max {max(values):7.2f} ms   (n={len(values)})")


def stored_content(path):
    try:
        return json.loads(path.read_text(encoding="utf-8"))["snippets"][0]["content"]
    except (OSError, ValueError, KeyError, IndexError):
        return None


def measure(args, desktop, program, control):
    hook = program.hook
    manager = Manager(hook)
    manager.new_snippet()
    wait_for(lambda: stored_content(desktop.store_path) == "", "the new snippet saved")

    # The floor: the program at rest, nothing held up.
    pinger = Pinger(program.socket_path)
    pinger.start()
    time.sleep(2)
    floor = pinger.stop()

    x = desktop.x
    x.run("xdotool", "windowactivate", "--sync", str(hook.xid("main")))
    manager.focus(CONTENT)
    control.write_text(f"delay_fsync_ms={args.delay_ms}\ndelay_fsyncdir_ms={args.delay_ms}\n")
    typed = "k" * args.keys
    quick = hook.xid("quick")
    pinger = Pinger(program.socket_path)
    pinger.start()
    started = time.perf_counter()
    x.run("xdotool", "type", "--delay", "20", typed)
    pressed = time.perf_counter()
    x.run("xdotool", "key", "ctrl+space")
    wait_for(lambda: x.is_viewable(quick), "quick shown", timeout=30, interval=0.005)
    shown = time.perf_counter()
    wait_for(lambda: stored_content(desktop.store_path) == typed, "the last key saved", timeout=120)
    saved = time.perf_counter()
    # Quick search's load was queued behind the saves: its list follows them.
    wait_for(lambda: hook.eval("quick", "return document.querySelectorAll('.quick__item').length") == 1,
             "quick's list", timeout=60)
    listed = time.perf_counter()
    slow = pinger.stop()
    control.write_text("")

    print(f"UI answers with every flush held up {args.delay_ms} ms: {args.keys} keys typed, then Ctrl+Space")
    print(line("floor: ping at rest", floor))
    print(line("ping while the saves are held up", slow))
    print(f"{'Ctrl+Space to quick shown':<36} {(shown - pressed) * 1000:7.1f} ms")
    print(f"{'first key to the last key on disk':<36} {(saved - started) * 1000:7.1f} ms")
    print(f"{'first key to quick listing it':<36} {(listed - started) * 1000:7.1f} ms")
    worst = max(slow)
    print(f"worst ping {worst:.1f} ms = {worst / max(floor):.1f}x the floor's worst ({max(floor):.1f} ms); "
          f"goal: every answer within {GOAL_MS:g} ms: {'met' if worst <= GOAL_MS else 'NOT met'}")
    return worst <= GOAL_MS


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--quillbox", required=True, help="path to quillbox-testhook")
    parser.add_argument("--keys", type=int, default=30)
    parser.add_argument("--delay-ms", type=int, default=100)
    args = parser.parse_args()
    os.environ.setdefault("QUILLBOX_COARSE_FS_BIN",
                          str(Path(args.quillbox).resolve().parents[1] / "tests" / "system" / "quillbox-test-coarse-fs"))

    with desktop_session(prefix="quillbox-slow-disk-bench-") as desktop:
        control = desktop.root / "fs-control"
        control.write_text("")
        try:
            with store_folder_on(desktop, f"control={control}"):
                desktop.store_path.parent.mkdir()
                desktop.store_path.write_text(json.dumps({"snippets": []}))
                program = Quillbox(desktop, program=args.quillbox)
                try:
                    met = measure(args, desktop, program.connect(), control)
                finally:
                    program.stop()
        except pytest.skip.Exception as skipped:
            print(f"slow_disk_bench: {skipped}")
            return 77
    return 0 if met else 1


if __name__ == "__main__":
    sys.exit(main())
