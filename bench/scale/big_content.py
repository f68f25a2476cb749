#!/usr/bin/python3
"""Editing one big snippet: keys typed into "Contenido" of a snippet of 1, 4 and 60 MiB (beside
a hundred ordinary ones), from the press to the frame after it and to the store file holding it,
each beside the same keys into a plain input of the same page, measured in the same run.

  big_content.py --quillbox BUILD/bin/quillbox-testhook [--big-contents 1,4,60]

bench/scale prints these rows in its table; this file is also a benchmark of its own.
"""
import argparse
import json
import os
import statistics
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "system"))
sys.path.insert(0, str(Path(__file__).resolve().parent))
from harness import desktop_session, wait_for  # noqa: E402
import scale_bench as sb  # noqa: E402

# A line of ordinary text, some of it not ASCII, as in a pasted log or document.
LINE = "2026-03-04 10:21:07 pedido 4411 enviado a la dirección de facturación · revisión ñandú ok\n"


class HeadWatch(sb.FileWatch):
    """FileWatch that reads only the head of the file: what was typed in front of the big content."""

    def first_content(self):
        try:
            with open(self.path, "rb") as f:
                head = f.read(65536).decode("utf-8", "replace")
        except FileNotFoundError:
            return None
        at = head.find('"content": "')
        end = head.find(LINE[:16], at)
        return None if at < 0 or end < 0 else head[at + len('"content": "'):end]


# The caret at the very start, where a key costs the most: everything after it moves.
CARET_AT_START = """
const editor = document.querySelector('.field__textarea');
editor.focus();
if (editor.setSelectionRange) {
  editor.setSelectionRange(0, 0);
} else {
  const range = document.createRange();
  range.setStart(editor.firstChild.firstChild, 0);
  getSelection().removeAllRanges();
  getSelection().addRange(range);
}
return document.activeElement === editor;
"""


def big_store(mib):
    store = sb.realistic_store(100)
    body = LINE * (mib * 1024 * 1024 // len(LINE.encode()))
    store["snippets"][0]["content"] = body
    return store


def big_content_figures(args, mib, table):
    """Keys typed at the start of a content of `mib` MiB (the first snippet of a hundred): press →
    frame, and press → the store file holding it, beside the same keys into a plain input."""
    print(f"\n== one snippet of {mib} MiB among 100 (load average {sb.load_average()})", flush=True)
    size = f"{mib} MiB"
    with desktop_session(prefix="quillbox-big-") as desktop:
        sb.write_store(desktop.store_path, big_store(mib))
        with sb.running_quillbox(desktop, args.quillbox) as (app, ready):
            hook = app.hook
            with sb.keyboard_on_manager(app, desktop) as keyboard:
                hook.eval("main", sb.FLOOR_INPUT)
                floor = sb.frames_after_keys(hook, keyboard, "main", "#bench-floor", args.big_text, args.big_gap)
                assert hook.eval("main", sb.SELECT_FIRST), "no snippet to edit"
                watch = HeadWatch(desktop.store_path)
                try:
                    assert hook.eval("main", sb.ARM_FRAMES % json.dumps(".field__textarea"))
                    assert hook.eval("main", CARET_AT_START)
                    pressed = sb.on_clock(keyboard, args.big_text, args.big_gap)
                    wait_for(lambda: hook.eval("main", f"return window.benchFrames.length >= {len(args.big_text)}"),
                             "the frames after the keys", timeout=args.big_timeout, interval=0.05)
                    frames = hook.eval("main", "return window.benchFrames")
                    watch.wait_for(args.big_text, timeout=args.big_timeout)
                finally:
                    watch.stop()
            keys = len(args.big_text)
            to_frame = [frames[i] - pressed[i] * 1000 for i in range(keys)]
            to_file = [(watch.held_since(args.big_text[: i + 1]) - pressed[i]) * 1000 for i in range(keys)]
            plain = "plain input, same page"
            median, p95 = statistics.median(floor), sb.percentile(floor, 95)
            table.add("big_content_startup", f"start-up, {size} content", size, ready)
            table.add("big_content_key_median", f"key in a {size} content, median", size,
                      statistics.median(to_frame), median, plain)
            table.add("big_content_key_p95", "  p95", size, sb.percentile(to_frame, 95), p95, plain)
            table.add("big_content_key_to_file", "  key to file median", size, statistics.median(to_file),
                      median, plain)
            table.add("big_content_key_to_file_max", "  key to file max", size, max(to_file), median, plain)
            pss, _ = sb.memory_mib(app.process.pid)
            table.add("big_content_memory", "  memory after the keys", size, pss, unit="MiB")


def add_arguments(parser):
    parser.add_argument("--big-contents", default="1,4,60", help="sizes of the big content in MiB (empty: skip)")
    parser.add_argument("--big-text", default="hola que tal", help="keys typed at the big content's start")
    parser.add_argument("--big-gap", type=float, default=0.125, help="seconds between those keys")
    parser.add_argument("--big-timeout", type=float, default=300)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--quillbox", required=True, help="quillbox-testhook")
    add_arguments(parser)
    args = parser.parse_args()
    print(f"Big contents; load average at start {sb.load_average()} ({os.cpu_count()} CPUs)")
    table = sb.Table()
    for mib in (int(size) for size in args.big_contents.split(",") if size):
        big_content_figures(args, mib, table)
    print(f"\nload average at end {sb.load_average()}")


if __name__ == "__main__":
    sys.exit(main())
