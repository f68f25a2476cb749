#!/usr/bin/python3
"""A long day of use, to see whether memory levels off: Quillbox with a store of realistic
snippets on a private desktop (tests/system/harness.py), driven for the minutes given through the
pages' own paths, in a mix like a working day's (per 100 actions about 30 searches in the
manager, 40 edits of "Contenido", 5 new snippets each deleted again, 20 quick-search show/hide
cycles, 5 About or Help dialogs opened and closed), at a steady pace.

Every minute it notes the PSS of each process (Quillbox, the web process, the network process)
and the whole tree's private dirty memory, and prints them as it goes; at the end a curve of the
tree's PSS and private dirty memory, and the level of the first hour against the last hour (for a run shorter than two
hours, the first quarter of the run against the last quarter, said so). Goal: the last level
within 10 % of the first.

  soak_bench.py --quillbox BUILD/bin/quillbox-testhook --minutes 120
"""
import argparse
import json
import os
import random
import statistics
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "system"))
sys.path.insert(0, str(ROOT / "bench" / "scale"))
from harness import desktop_session, process_tree, smaps_rollup, wait_for  # noqa: E402
import scale_bench as sb  # noqa: E402

GOAL = 1.10

SEARCH = """
const box = document.querySelector('.search__input');
box.value = %s;
box.dispatchEvent(new Event('input', { bubbles: true }));
await new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0)));
return document.querySelectorAll('.list__item').length;
"""

# Picks a row of the list as it stands and types into its content, a few keys one by one.
EDIT = """
const rows = document.querySelectorAll('.list__item');
if (!rows.length) return false;
rows[%d %% rows.length].click();
await new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0)));
const area = document.querySelector('textarea.field__textarea');
if (!area) return false;
for (const key of %s) {
  area.value = area.value.slice(0, 300) + key;
  area.dispatchEvent(new Event('input', { bubbles: true }));
  await new Promise((done) => setTimeout(done, 60));
}
return true;
"""

NEW_AND_DELETE = """
document.querySelector('.btn--primary').click();
await new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0)));
const box = document.querySelector("input[placeholder=';email']");
box.value = %s;
box.dispatchEvent(new Event('input', { bubbles: true }));
await new Promise((done) => setTimeout(done, 300));
document.querySelector('.btn--danger').click();
await new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0)));
return true;
"""

DIALOG = """
const open = [...document.querySelectorAll('.header__actions button')].find((b) => b.textContent.includes(%s));
open.click();
await new Promise((done) => setTimeout(done, 400));
const close = document.querySelector('.modal__cta .btn--ghost');
if (close) close.click();
await new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0)));
return document.querySelector('.modal') === null;
"""

WORDS = ["co", "fa", "pe", "ra", "cli", "pago", "re", "ga", "ci", "en", "tr", "so"]


def per_process_mib(root_pid):
    """PSS of each process of the tree by name (processes of one name added up), and the tree's
    private dirty memory."""
    pss, dirty = {}, 0
    for pid, name in process_tree(root_pid):
        fields = smaps_rollup(pid)
        if fields is None:
            continue  # ended while we looked, or a kernel thread's empty rollup
        if not fields.get("Pss"):
            continue
        label = "quillbox" if pid == root_pid else (name or "?")
        pss[label] = pss.get(label, 0) + fields["Pss"] / 1024
        dirty += fields.get("Private_Dirty", 0) / 1024
    return pss, dirty


def one_action(app, desktop, rng, counts):
    hook = app.hook
    roll = rng.random()
    if roll < 0.30:
        counts["search"] += 1
        hook.eval("main", SEARCH % json.dumps(rng.choice(WORDS) if rng.random() < 0.8 else ""))
    elif roll < 0.70:
        counts["edit"] += 1
        keys = [rng.choice("abcdefghijklmnopqrstuvwxyz ") for _ in range(rng.randint(1, 6))]
        hook.eval("main", EDIT % (rng.randrange(1000), json.dumps(keys)))
    elif roll < 0.75:
        counts["new and delete"] += 1
        hook.eval("main", NEW_AND_DELETE % json.dumps(f";soak{rng.randrange(10**6)}"))
    elif roll < 0.95:
        counts["quick"] += 1
        quick = hook.xid("quick")
        hook.ok(op="toggle_quick")
        try:
            wait_for(lambda: desktop.x.is_viewable(quick), "the quick window shown", timeout=10)
        except AssertionError:
            counts["quick not shown"] += 1
        time.sleep(0.3)
        hook.bridge("quick", sb.HIDE)  # as Escape does
        wait_for(lambda: not desktop.x.is_viewable(quick), "the quick window hidden", timeout=60)
    else:
        counts["dialog"] += 1
        hook.eval("main", DIALOG % json.dumps(rng.choice(["Acerca de", "Cómo se usa"])))


def curve(samples):
    """The tree's PSS per minute as a bar each, scaled from the smallest to the largest, with its
    private dirty memory."""
    totals = [sum(pss.values()) for _, pss, _ in samples]
    low, high = min(totals), max(totals)
    for (minute, pss, dirty), total in zip(samples, totals):
        bar = "#" * (1 + round(50 * (total - low) / (high - low))) if high > low else "#"
        print(f"  {minute:5.0f} min {total:7.1f} MiB (private dirty {dirty:6.1f})  {bar}")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--quillbox", required=True, help="quillbox-testhook")
    parser.add_argument("--minutes", type=float, required=True, help="how long the day lasts")
    parser.add_argument("--snippets", type=int, default=1000)
    parser.add_argument("--pace", type=float, default=1.5, help="seconds between actions")
    parser.add_argument("--seed", type=int, default=34)
    args = parser.parse_args()
    rng = random.Random(args.seed)
    print(f"Soak: {args.minutes:g} minutes at {args.snippets} snippets; load average at start {sb.load_average()} "
          f"({os.cpu_count()} CPUs)", flush=True)
    counts = {k: 0 for k in ("search", "edit", "new and delete", "quick", "quick not shown", "dialog")}
    samples = []
    with desktop_session(prefix="quillbox-soak-") as desktop:
        sb.write_store(desktop.store_path, sb.realistic_store(args.snippets))
        app, _ = sb.start_quillbox(desktop, args.quillbox)
        try:
            app.hook.ok(op="show_manager")
            started = time.monotonic()
            next_sample = started
            while (elapsed := time.monotonic() - started) < args.minutes * 60:
                if time.monotonic() >= next_sample:
                    pss, dirty = per_process_mib(app.process.pid)
                    samples.append((elapsed / 60, pss, dirty))
                    parts = "  ".join(f"{name} {value:6.1f}" for name, value in sorted(pss.items()))
                    print(f"  {elapsed / 60:5.1f} min  PSS {sum(pss.values()):7.1f} MiB ({parts})  "
                          f"private dirty {dirty:6.1f} MiB  load {os.getloadavg()[0]:.1f}", flush=True)
                    next_sample += 60
                one_action(app, desktop, rng, counts)
                time.sleep(args.pace)
            pss, dirty = per_process_mib(app.process.pid)
            samples.append(((time.monotonic() - started) / 60, pss, dirty))
        finally:
            app.stop()

    print("\nactions: " + ", ".join(f"{count} {name}" for name, count in counts.items()))
    print("\nPSS of the whole tree, per minute:")
    curve(samples)
    if args.minutes >= 120:
        first = [s for s in samples if s[0] < 60]
        last = [s for s in samples if s[0] >= samples[-1][0] - 60]
        what = "first hour", "last hour"
    else:
        quarter = max(1, len(samples) // 4)
        first, last = samples[:quarter], samples[-quarter:]
        what = "first quarter", "last quarter (a run under two hours)"
    print()
    for name in sorted({name for _, pss, _ in samples for name in pss}):
        a = statistics.median(s[1].get(name, 0) for s in first)
        b = statistics.median(s[1].get(name, 0) for s in last)
        print(f"  {name:<22} {what[0]} {a:7.1f} MiB   {what[1]} {b:7.1f} MiB   {b / a if a else 0:5.2f}x")
    # PSS moves with other WebKit programs on the machine (their share of the engine's pages); the
    # private dirty memory is this tree's own.
    for name, level in (("whole tree", lambda s: sum(s[1].values())), ("  private dirty", lambda s: s[2])):
        a = statistics.median(level(s) for s in first)
        b = statistics.median(level(s) for s in last)
        print(f"  {name:<22} {what[0]} {a:7.1f} MiB   {what[1]} {b:7.1f} MiB   {b / a:5.2f}x   "
              f"goal ≤ {GOAL:g}x: {'met' if b / a <= GOAL else 'NOT met'}")
    print(f"\nload average at end {sb.load_average()}")


if __name__ == "__main__":
    sys.exit(main())
