#!/usr/bin/python3
"""Memory at rest, after quick-search cycles and after saves, each from a fresh start of Quillbox
on a private desktop (tests/system/harness.py), so that one kind of work does not mix into the
figure of the other. Per process (the UI process, the web process, the network process, bwrap
and the bus proxy of WebKit's sandbox), PSS and private dirty memory, 20 s after start (the floor
of each start's ratios), then 3 s and `--settle` s after the work, and once more `--later` s after
it (what the engines give back when they tidy up by themselves).

  memory.py --quillbox BUILD/bin/quillbox-testhook [--snippets 10000] [--scenes start,quick,saves]
            [--saves 1000] [--checkpoints 250,500] [--smaps] [--arms "plain;@OTHER/quillbox-testhook"]
            [--rounds 3]

--checkpoints measures the saves' figure on the way as well (a leak grows with the saves, memory
an allocator keeps does not); --smaps prints, for the UI and web processes, which mappings grew in
private dirty memory; --arms measures other builds or more variables in turn with this one, in the
same run, and --rounds repeats it all and prints the medians. bench/scale prints the rows of the
quick and saves scenes.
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
from harness import HookClient, Quillbox, desktop_session, process_tree, smaps_rollup, record_events, wait_for  # noqa: E402
import scale_bench as sb  # noqa: E402
from startup_bench import MAIN_READY  # noqa: E402

GOAL = 1.2
KINDS = (("UI", None), ("web", "WebKitWebProces"), ("network", "WebKitNetworkPr"), ("bwrap", "bwrap"),
         ("proxy", "xdg-dbus-proxy"))


def kind_of(pid, name, root):
    if pid == root:
        return "UI"
    return next((kind for kind, prefix in KINDS if prefix and (name or "").startswith(prefix)), name or "?")


def per_process(root):
    """{kind: (PSS, private dirty)} in MiB, processes of one kind added up."""
    found = {}
    for pid, name in process_tree(root):
        fields = smaps_rollup(pid)
        if fields is None:
            continue  # ended while we looked, or a kernel thread's empty rollup
        kind = kind_of(pid, name, root)
        pss, dirty = found.get(kind, (0.0, 0.0))
        found[kind] = (pss + fields.get("Pss", 0) / 1024, dirty + fields.get("Private_Dirty", 0) / 1024)
    return found


def total(sample):
    return sum(p for p, _ in sample.values()), sum(d for _, d in sample.values())


def mappings(pid):
    """Private dirty KiB of `pid`'s memory: {key: (KiB, what)}. Anonymous mappings that follow one
    another are one region (an allocator's reservation splits into many as it commits pages), keyed
    by its address; a file's or a named region's mappings are added up."""
    found = {}
    try:
        with open(f"/proc/{pid}/smaps") as f:
            key, last_end = None, None
            for line in f:
                head = line.split(None, 5)
                if "-" in head[0] and len(head) >= 5 and not head[0].endswith(":"):
                    start, end = (int(x, 16) for x in head[0].split("-"))
                    if len(head) > 5:
                        key = what = head[5].strip()
                    elif start == last_end and isinstance(key, int):
                        kib, what = found[key]
                        first, _ = what.split(" KiB at ")[1], None
                        what = f"anon region {(end - int(first, 16)) >> 10} KiB at {first}"
                    else:
                        key, what = start, f"anon region {(end - start) >> 10} KiB at {start:#x}"
                    found[key] = (found.get(key, (0, what))[0], what)
                    last_end = end
                elif head[0] == "Private_Dirty:" and key is not None:
                    found[key] = (found[key][0] + int(head[1]), found[key][1])
    except OSError:
        pass
    return found


def grown(before, after, top=10):
    """The mappings whose private dirty memory moved most, largest first: (KiB, what)."""
    moves = []
    for key in set(before) | set(after):
        kib = after.get(key, (0, ""))[0] - before.get(key, (0, ""))[0]
        if abs(kib) >= 256:
            moves.append((kib, (after.get(key) or before[key])[1]))
    return sorted(moves, key=lambda row: -abs(row[0]))[:top]


def start(desktop, program, env):
    (desktop.root / "hook.sock").unlink(missing_ok=True)
    app = Quillbox(desktop, program, extra_env=env)
    app.hook = HookClient.open(app.socket_path, timeout=sb.TIMEOUT, running=lambda: app.process.poll() is None)
    wait_for(lambda: app.hook.eval("main", MAIN_READY), "the manager's list", timeout=sb.TIMEOUT, interval=0.01)
    return app


def do_quick(app, desktop, cycles):
    hook = app.hook
    focus = record_events(hook, "quick", "window.focus")
    quick = hook.xid("quick")
    focused = 0
    for _ in range(cycles):
        hook.ok(op="toggle_quick")
        try:
            wait_for(lambda: desktop.x.is_viewable(quick), "the quick window shown", timeout=10)
            wait_for(lambda: focus().count(True) > focused, "the quick window's focus", timeout=5)
            focused += 1
        except AssertionError:
            pass
        hook.bridge("quick", sb.HIDE)
        wait_for(lambda: not desktop.x.is_viewable(quick), "the quick window hidden", timeout=sb.TIMEOUT)
    return f"{focused} of {cycles} cycles focused the window and loaded the store"


def do_saves(app, desktop, first, last, gap):
    hook = app.hook
    if first == 0:
        hook.ok(op="show_manager")
        assert hook.eval("main", sb.SELECT_FIRST), "no snippet to edit"
    text = None
    for done in range(first, last, 25):
        text = hook.eval("main", sb.EDIT_MANY % (done, min(done + 25, last), gap))
    watch = sb.FileWatch(desktop.store_path)
    try:
        watch.wait_for(text)
    finally:
        watch.stop()
    return f"{last} saves written"


def scene(args, name, env, store_text, program=None):
    """One fresh start: [(label, sample)], what the work did, and the mappings that grew."""
    samples, notes, smaps = [], [], []
    with desktop_session(prefix="quillbox-memory-") as desktop:
        desktop.store_path.parent.mkdir(parents=True, exist_ok=True)
        desktop.store_path.write_text(store_text, encoding="utf-8")
        app = start(desktop, program or args.quillbox, env)
        try:
            time.sleep(args.settle)
            root = app.process.pid
            watched = {kind: pid for pid, n in process_tree(root) if (kind := kind_of(pid, n, root)) in ("UI", "web")}
            before = {kind: mappings(pid) for kind, pid in watched.items()}
            samples.append(("after start", per_process(root)))
            if name == "quick":
                notes.append(do_quick(app, desktop, args.cycles))
                what = f"{args.cycles} quick"
            elif name == "saves":
                done = 0
                for mark in sorted({*args.checkpoints, args.saves}):
                    notes.append(do_saves(app, desktop, done, mark, args.gap))
                    done = mark
                    if mark != args.saves:
                        time.sleep(3)
                        samples.append((f"{mark} saves, 3 s", per_process(root)))
                what = f"{args.saves} saves"
            else:
                what = "rest"
            time.sleep(3)
            samples.append((f"{what}, 3 s", per_process(root)))
            if args.settle > 3:
                time.sleep(args.settle - 3)
                samples.append((f"{what}, {args.settle:g} s", per_process(root)))
            if args.smaps:
                smaps = [(kind, grown(before[kind], mappings(pid))) for kind, pid in watched.items()]
            if args.later > args.settle:
                time.sleep(args.later - args.settle)
                samples.append((f"{what}, {args.later:g} s", per_process(root)))
        finally:
            app.stop()
            if getattr(args, "stderr", None):
                with open(args.stderr, "a") as out:
                    out.write(f"=== {name} {env}\n" + app.stderr_path.read_text(errors="replace"))
    return samples, notes, smaps


def median_samples(rounds):
    """Per label and kind, the median of the rounds' figures."""
    out = []
    for i, (label, _) in enumerate(rounds[0]):
        kinds = {kind for r in rounds for kind in r[i][1]}
        out.append((label, {kind: (statistics.median(r[i][1].get(kind, (0, 0))[0] for r in rounds),
                                   statistics.median(r[i][1].get(kind, (0, 0))[1] for r in rounds))
                            for kind in kinds}))
    return out


def print_samples(samples):
    kinds = [kind for kind, _ in KINDS] + sorted({k for _, s in samples for k in s} - {k for k, _ in KINDS})
    base = total(samples[0][1])
    head = "".join(f"{kind:>15}" for kind in kinds)
    print(f"    {'MiB: PSS / private dirty':<26}{head}{'total':>17}{'ratio':>15}")
    for label, sample in samples:
        cells = "".join(f"{sample.get(k, (0, 0))[0]:7.1f} /{sample.get(k, (0, 0))[1]:6.1f}" for k in kinds)
        pss, dirty = total(sample)
        print(f"    {label:<26}{cells}  {pss:7.1f} /{dirty:6.1f}   {pss / base[0]:5.2f}x /{dirty / base[1]:5.2f}x")


def measure(args, store_text, env=None, program=None):
    """Every scene of `args.scenes` once, each from a fresh start, printed per process as it goes:
    {scene: samples}."""
    results = {}
    for name in args.scenes:
        samples, notes, smaps = scene(args, name, env, store_text, program)
        print(f"  {name} (load {sb.load_average()}){': ' if notes else ''}" + "; ".join(notes), flush=True)
        print_samples(samples)
        for kind, rows in smaps:
            print(f"    {kind}: private dirty moved by mapping (KiB)")
            for kib, what in rows:
                print(f"      {kib:+8d}  {what}")
        results[name] = samples
    return results


def table_rows(table, count, results, settle):
    """bench/scale's rows: each scene's figures after the work against its own start."""
    for name, samples in results.items():
        start_pss, start_dirty = total(samples[0][1])
        table.add("memory_start", f"memory after start ({name})", count, start_pss, unit="MiB")
        table.add("memory_start_private", "  private dirty", count, start_dirty, unit="MiB")
        for label, sample in samples[1:]:
            pss, dirty = total(sample)
            key = f"memory_{name}" + ("_idle" if label.endswith(f", {settle:g} s") else "")
            table.add(key, f"memory after {label}", count, pss, start_pss, "after start, same start", unit="MiB")
            table.add(key + "_private", "  private dirty", count, dirty, start_dirty, "after start, same start",
                      unit="MiB")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--quillbox", required=True, help="quillbox-testhook")
    parser.add_argument("--snippets", type=int, default=10000)
    parser.add_argument("--scenes", default="quick,saves", help="start (rest only), quick, saves")
    parser.add_argument("--cycles", type=int, default=300, help="quick show/hide cycles")
    parser.add_argument("--saves", type=int, default=1000, help="saves made through the editor")
    parser.add_argument("--checkpoints", default="", help="save counts to measure at on the way")
    parser.add_argument("--gap", type=int, default=20, help="milliseconds between those edits")
    parser.add_argument("--settle", type=float, default=20, help="seconds after start, and after the work")
    parser.add_argument("--later", type=float, default=0, help="seconds after the work for one more figure")
    parser.add_argument("--rounds", type=int, default=1, help="fresh starts per scene and arm")
    parser.add_argument("--smaps", action="store_true", help="the mappings that grew, UI and web process")
    parser.add_argument("--stderr", help="a file to which each start's standard error is added")
    parser.add_argument("--arms", default="plain",
                        help="';'-separated arms run in turn each round: 'plain', NAME=VALUE[,NAME=VALUE] (more "
                             "variables), or @PATH (another build, say the unchanged one)")
    args = parser.parse_args()
    args.scenes = [s for s in args.scenes.split(",") if s]
    args.checkpoints = [int(c) for c in args.checkpoints.split(",") if c]
    arms = [(arm, None if arm.startswith("@") or arm == "plain" else dict(kv.split("=", 1) for kv in arm.split(",")),
             arm[1:] if arm.startswith("@") else None) for arm in args.arms.split(";")]
    store_text = json.dumps(sb.realistic_store(args.snippets), indent=2, ensure_ascii=False)
    print(f"Memory at {args.snippets} snippets; load average at start {sb.load_average()} ({os.cpu_count()} CPUs)")
    per_arm = {}
    for _ in range(args.rounds):
        for arm, env, program in arms:
            print(f"\n== {arm}", flush=True)
            per_arm.setdefault(arm, []).append(measure(args, store_text, env, program))
    if args.rounds > 1 or len(arms) > 1:
        print(f"\nMedians of {args.rounds} rounds, each figure against its own start (goal ≤ {GOAL:g}x):")
        for arm, results in per_arm.items():
            for name in args.scenes:
                print(f"  {arm}: {name}")
                print_samples(median_samples([r[name] for r in results]))
    print(f"\nload average at end {sb.load_average()}")


if __name__ == "__main__":
    sys.exit(main())
