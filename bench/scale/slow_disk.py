#!/usr/bin/python3
"""Saves behind a slow disk: Quillbox's folder on a FUSE file system that slows every flush of a
file and of a folder (tests/system/coarse_fs.c, delay_fsync_ms and delay_fsyncdir_ms), keys typed
into "Contenido" at 8 a second, until the store file holds each; the figure is the last key, beside
the floor of a plain write of the same store on the same file system (temporary file, flush,
rename, folder flush) measured in the same run.

  slow_disk.py --quillbox BUILD/bin/quillbox-testhook --coarse-fs BUILD/tests/system/quillbox-test-coarse-fs

Mounting needs root and /dev/fuse. bench/scale prints these rows in its table.
"""
import argparse
import os
import statistics
import subprocess
import sys
from contextlib import contextmanager
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "system"))
sys.path.insert(0, str(Path(__file__).resolve().parent))
from harness import desktop_session, wait_for  # noqa: E402
import scale_bench as sb  # noqa: E402


@contextmanager
def slow_folder(desktop, coarse_fs, delay_ms):
    """Quillbox's folder on the slowed file system, over a tmpfs whose own flushes cost nothing."""
    folder = desktop.data_home / "Quillbox"
    folder.mkdir(parents=True)
    backing = desktop.root / "backing"
    backing.mkdir()
    mounted = []
    try:
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64m,mode=0755", "tmpfs", str(backing)], check=True)
        mounted.append(backing)
        subprocess.run([coarse_fs, str(backing), str(folder), "-o",
                        f"exchange,delay_fsync_ms={delay_ms},delay_fsyncdir_ms={delay_ms}"], check=True)
        mounted.append(folder)
        yield folder
    finally:
        for each in reversed(mounted):
            subprocess.run(["umount", "-l", str(each)], check=False, capture_output=True)


def slow_disk_figures(args, table, count=1000):
    """Key → file at 8 a second with every flush slowed by `args.slow_fsync_ms`."""
    if os.geteuid() != 0 or not os.path.exists("/dev/fuse"):
        print("\n(slow disk: skipped, mounting needs root and /dev/fuse)")
        return
    delay = args.slow_fsync_ms
    print(f"\n== {count} snippets, every flush slowed by {delay} ms (load average {sb.load_average()})", flush=True)
    with desktop_session(prefix="quillbox-slow-") as desktop, slow_folder(desktop, args.coarse_fs, delay):
        sb.write_store(desktop.store_path, sb.realistic_store(count))
        with sb.running_quillbox(desktop, args.quillbox) as (app, _):
            hook = app.hook
            with sb.keyboard_on_manager(app, desktop) as keyboard:
                floor = sb.plain_key_floor(hook, keyboard, args)
                assert hook.eval("main", sb.SELECT_FIRST), "no snippet to edit"
                _, flush = sb.floor_write(desktop.store_path, desktop.store_path.read_bytes(), 5)
                hook.eval("main", sb.CLEAR_EDITOR)
                wait_for(lambda: sb.FileWatch(desktop.store_path).first_content() == "", "the cleared content",
                         timeout=sb.TIMEOUT)
                typed = args.text[: args.slow_disk_keys]
                _, _, to_file = sb.editor_keys(hook, keyboard, desktop.store_path, typed, 1 / 8)
            plain = f"plain frame + plain write here ({flush * 1000:.0f} ms)"
            file_floor = floor[0] + flush * 1000
            label = f"{len(typed)} keys at 8/s"
            table.add("slow_disk_last_key", f"slow disk, {label}: last key", count, to_file[-1], file_floor, plain)
            table.add("slow_disk_key_median", "  key to file median", count, statistics.median(to_file),
                      file_floor, plain)
            table.add("slow_disk_key_max", "  key to file max", count, max(to_file), file_floor, plain)
            # The goal: the last key within 250 ms plus one flush.
            print(f"  (goal: last key ≤ 250 ms + one plain flush = {250 + flush * 1000:.0f} ms: "
                  f"{'met' if to_file[-1] <= 250 + flush * 1000 else 'NOT met'})")


def add_arguments(parser):
    parser.add_argument("--coarse-fs", help="quillbox-test-coarse-fs (default: the one built beside --quillbox)")
    parser.add_argument("--slow-fsync-ms", type=int, default=100, help="delay of each flush (0: skip the row)")
    parser.add_argument("--slow-disk-keys", type=int, default=16, help="keys typed at 8 a second")


def default_coarse_fs(args):
    return args.coarse_fs or str(Path(args.quillbox).resolve().parent.parent / "tests/system/quillbox-test-coarse-fs")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--quillbox", required=True, help="quillbox-testhook")
    parser.add_argument("--text", default="hola que tal estamos todos bien por aqui")
    parser.add_argument("--gap", type=float, default=0.15, help="seconds between the floor's keys")
    parser.add_argument("--search", default="co ra")
    parser.add_argument("--rounds", type=int, default=3)
    add_arguments(parser)
    args = parser.parse_args()
    args.coarse_fs = default_coarse_fs(args)
    print(f"Slow disk; load average at start {sb.load_average()} ({os.cpu_count()} CPUs)")
    slow_disk_figures(args, sb.Table())
    print(f"\nload average at end {sb.load_average()}")


if __name__ == "__main__":
    sys.exit(main())
