#!/usr/bin/python3
"""Quillbox beside a native tray program, in one private desktop (tests/system/harness.py: Xvfb,
openbox, a session D-Bus, and tests/system/fake_watcher.py as the tray both register with).

Quillbox starts with a store of 1,000 realistic snippets (bench/scale's), the peer with the same
1,000 texts as items, added through its own command line in a first start that ends before the
measured one. Then both run side by side, their window shown, and for each process tree (the
program and every process it started) it measures:

  after start   PSS and private dirty memory 20 s after each start, its window shown
  idle CPU      both windows hidden, from 5 s after the hide: two windows of 60 s one after the
                other, both programs over the same seconds (the first holds the engines' tidying
                after a hide, the second is the tray at rest)
  hidden        PSS and private dirty memory at the end of those two minutes hidden

each per process too, and the ratios Quillbox / peer beside the goal (hidden, within 2× of the
peer). Private dirty memory is what a program wrote itself; PSS also holds its share of the
libraries, which moves with the other programs that map them. The load average is printed with
each run, since the peer and Quillbox share the machine with whatever else runs.

The peer is any tray program with a command line to add items, count them, show and hide its
window and end; each command is given as it would be typed (split as a shell would). With a
clipboard manager that has such a command line:

  peer_bench.py --quillbox build-bench/bin/quillbox-testhook --runs 2 \\
      --peer copyq --peer-setup "copyq config maxitems 10000" --peer-add "copyq add --" \\
      --peer-count "copyq count" --peer-show "copyq show" --peer-hide "copyq hide" --peer-exit "copyq exit"

--peer-add gets the item texts appended as arguments, a hundred at a time; --peer-count must then
print the number of items, which the measured start must load whole.
"""
import argparse
import os
import shlex
import statistics
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "system"))
sys.path.insert(0, str(ROOT / "bench" / "scale"))
from harness import ServiceLines, desktop_session, process_tree, smaps_rollup, stop_tree, wait_for  # noqa: E402
import scale_bench as sb  # noqa: E402

FAKE_WATCHER = ROOT / "tests" / "system" / "fake_watcher.py"
GOAL_HIDDEN = 2.0  # Quillbox's memory hidden in the tray, as a multiple of the peer's
TIMEOUT = 120.0


def program_name(pid):
    """The name of the program a process runs, whole (the kernel's name for it stops at 15 characters)."""
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return Path(f.read().split(b"\0")[0].decode(errors="replace")).name
    except OSError:
        return None


def memory_by_process(root_pid):
    """{program: [PSS MiB, private dirty MiB]} over the tree (processes of one program added up),
    and the tree's totals."""
    by_name, total = {}, [0.0, 0.0]
    for pid, name in process_tree(root_pid):
        fields = smaps_rollup(pid)
        if fields is None:
            continue  # ended while we looked, or a kernel thread's empty rollup
        label = program_name(pid) or name or "?"
        entry = by_name.setdefault(label, [0.0, 0.0])
        for i, key in enumerate(("Pss", "Private_Dirty")):
            entry[i] += fields.get(key, 0) / 1024
            total[i] += fields.get(key, 0) / 1024
    return by_name, total


def idle_cpu_ms_side_by_side(roots, seconds):
    """CPU of each tree over the same `seconds`, read together every quarter second so that a
    thread that ends inside the window still counts (sb.idle_cpu_ms, for several trees)."""
    before = [sb.tree_run_ns(root) for root in roots]
    last = [dict(each) for each in before]
    end = time.monotonic() + seconds
    while (left := end - time.monotonic()) > 0:
        time.sleep(min(0.25, left))
        for i, root in enumerate(roots):
            last[i].update(sb.tree_run_ns(root))
    return [sum(ns - b.get(tid, 0) for tid, ns in l.items()) / 1e6 for b, l in zip(before, last)]


class Peer:
    """The peer program and its command line."""

    def __init__(self, args, desktop):
        self.args, self.desktop, self.process = args, desktop, None

    def run(self, option, *extra):
        command = shlex.split(getattr(self.args, option)) + list(extra)
        done = subprocess.run(command, env=self.desktop.env, capture_output=True, text=True, timeout=TIMEOUT)
        if done.returncode != 0:
            raise RuntimeError(f"{command[0]} ({option}) failed ({done.returncode}): {done.stderr.strip()[-500:]}")
        return done.stdout

    def start(self):
        started = time.monotonic()
        self.process = subprocess.Popen(shlex.split(self.args.peer), env=self.desktop.env, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL, start_new_session=True)

        def count():
            if self.process.poll() is not None:
                raise RuntimeError(f"the peer ended at start ({self.process.returncode})")
            try:
                return self.run("peer_count").strip() or None
            except RuntimeError:
                return None  # not listening yet
        items = int(wait_for(count, "the peer's command line", timeout=TIMEOUT, interval=0.1))
        return started, items

    def seed(self, texts):
        """A first start that adds the texts and ends, so that the measured start loads them."""
        self.start()
        if self.args.peer_setup:
            self.run("peer_setup")
        for at in range(0, len(texts), 100):
            self.run("peer_add", *texts[at:at + 100])
        items = int(self.run("peer_count"))
        if items != len(texts):
            raise RuntimeError(f"the peer holds {items} items after adding {len(texts)}")
        self.run("peer_exit")
        self.process.wait(timeout=TIMEOUT)

    def shown(self):
        """Whether a window of the peer's is on screen, as the window manager lists them."""
        pids = {str(pid) for pid, _ in process_tree(self.process.pid)}
        listed = self.desktop.x.run("xprop", "-root", "_NET_CLIENT_LIST", check=False).partition("#")[2]
        for window in listed.replace(",", " ").split():
            owner = (self.desktop.x.property(window, "_NET_WM_PID") or "").strip()
            if owner in pids and self.desktop.x.is_viewable(window):
                return True
        return False

    def stop(self):
        if self.process and self.process.poll() is None:
            stop_tree(self.process)


def print_memory(what, quillbox, peer):
    """The two trees' memory, per process and in total, and the ratios."""
    (q_parts, q_total), (p_parts, p_total) = quillbox, peer
    print(f"  {what}")
    for side, parts in (("Quillbox", q_parts), ("peer", p_parts)):
        for name, (pss, dirty) in sorted(parts.items(), key=lambda item: -item[1][0]):
            print(f"    {side:<8} {name:<24} PSS {pss:7.1f} MiB   private dirty {dirty:7.1f} MiB")
    for i, figure in enumerate(("PSS", "private dirty")):
        print(f"    {figure:<14} Quillbox {q_total[i]:7.1f} MiB   peer {p_total[i]:7.1f} MiB   "
              f"ratio {q_total[i] / p_total[i]:5.2f}x")


def one_run(args, number, texts, store):
    print(f"\n== run {number} (load average {sb.load_average()})", flush=True)
    with desktop_session(prefix="quillbox-peer-") as desktop:
        watcher = desktop.spawn("/usr/bin/python3", str(FAKE_WATCHER), stdout=subprocess.PIPE, text=True)
        tray = ServiceLines(watcher, "the tray")
        tray.wait_line("ready")
        sb.write_store(desktop.store_path, store)
        peer = Peer(args, desktop)
        peer.seed(texts)
        tray.take_all()
        app = None
        try:
            app, ready = sb.start_quillbox(desktop, args.quillbox)
            app_started = time.monotonic() - ready / 1000
            peer_started, items = peer.start()
            if items != len(texts):
                raise RuntimeError(f"the peer started with {items} items of {len(texts)}")
            peer.run("peer_show")
            wait_for(peer.shown, "the peer's window shown", timeout=TIMEOUT)
            # Both in the tray: Quillbox's item and the peer's.
            wait_for(lambda: len(tray.seen("registered")) >= 2, "both tray items", timeout=TIMEOUT)
            time.sleep(max(0.0, max(app_started, peer_started) + args.after_start - time.monotonic()))
            start = memory_by_process(app.process.pid), memory_by_process(peer.process.pid)
            print_memory(f"{args.after_start:g} s after start, windows shown", *start)

            app.hook.bridge("main", sb.HIDE)
            peer.run("peer_hide")
            wait_for(lambda: not desktop.x.is_viewable(app.hook.xid("main")), "the manager hidden", timeout=TIMEOUT)
            wait_for(lambda: not peer.shown(), "the peer's window hidden", timeout=TIMEOUT)
            time.sleep(args.idle_settle)
            roots = [app.process.pid, peer.process.pid]
            first = idle_cpu_ms_side_by_side(roots, args.idle)
            second = idle_cpu_ms_side_by_side(roots, args.idle)
            hidden = memory_by_process(app.process.pid), memory_by_process(peer.process.pid)
            print_memory(f"hidden in the tray, {2 * args.idle + args.idle_settle:g} s after the hide", *hidden)
            per_minute = 60 / args.idle
            print("  idle CPU hidden, ms a minute")
            for name, i in (("first window (after the hide)", 0), ("second window (at rest)", 1)):
                q, p = (first, second)[i]
                print(f"    {name:<32} Quillbox {q * per_minute:7.2f}   peer {p * per_minute:7.2f}   "
                      f"ratio {q / p if p else float('inf'):6.2f}x")
            q_idle, p_idle = first[0] + second[0], first[1] + second[1]
            print(f"    {'both windows':<32} Quillbox {q_idle * per_minute / 2:7.2f}   peer {p_idle * per_minute / 2:7.2f}"
                  f"   ratio {q_idle / p_idle if p_idle else float('inf'):6.2f}x")
            for i, figure in enumerate(("PSS", "private dirty")):
                ratio = hidden[0][1][i] / hidden[1][1][i]
                print(f"  goal: hidden, {figure} ≤ {GOAL_HIDDEN:g}x the peer's: {ratio:.2f}x, "
                      f"{'met' if ratio <= GOAL_HIDDEN else 'NOT met'}")
            return {"start": [s[1] for s in start], "hidden": [h[1] for h in hidden],
                    "idle": [q_idle * per_minute / 2, p_idle * per_minute / 2], "load": sb.load_average()}
        finally:
            if app:
                app.stop()
            peer.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--quillbox", required=True, help="quillbox-testhook")
    parser.add_argument("--peer", required=True, help="the peer program's command; it starts in the tray")
    parser.add_argument("--peer-setup", help="run once before adding the items (say, to raise an item limit)")
    parser.add_argument("--peer-add", required=True, help="adds the texts appended to it as items")
    parser.add_argument("--peer-count", required=True, help="prints the number of items")
    parser.add_argument("--peer-show", required=True, help="shows the peer's window")
    parser.add_argument("--peer-hide", required=True, help="hides it")
    parser.add_argument("--peer-exit", required=True, help="ends the peer")
    parser.add_argument("--snippets", type=int, default=1000, help="snippets in Quillbox, items in the peer")
    parser.add_argument("--runs", type=int, default=2)
    parser.add_argument("--after-start", type=float, default=20, help="seconds after start of the first figure")
    parser.add_argument("--idle", type=float, default=60, help="seconds of each of the two idle windows")
    parser.add_argument("--idle-settle", type=float, default=5, help="seconds hidden before the first")
    args = parser.parse_args()

    store = sb.realistic_store(args.snippets)
    texts = [snippet["content"] for snippet in store["snippets"]]
    print(f"Quillbox beside a tray peer, {args.snippets} snippets and items; load average {sb.load_average()} "
          f"({os.cpu_count()} CPUs)")
    runs = [one_run(args, number + 1, texts, store) for number in range(args.runs)]

    print(f"\n== medians of {len(runs)} runs (Quillbox / peer)")
    for key, what in (("start", f"{args.after_start:g} s after start"), ("hidden", "hidden")):
        for i, figure in enumerate(("PSS", "private dirty")):
            q = statistics.median(run[key][0][i] for run in runs)
            p = statistics.median(run[key][1][i] for run in runs)
            goal = (f"goal ≤ {GOAL_HIDDEN:g}x: {'met' if q / p <= GOAL_HIDDEN else 'NOT met'}"
                    if key == "hidden" else "")
            print(f"  {what + ', ' + figure:<34} {q:7.1f} / {p:7.1f} MiB   {q / p:5.2f}x   {goal}")
    q = statistics.median(run["idle"][0] for run in runs)
    p = statistics.median(run["idle"][1] for run in runs)
    print(f"  {'idle CPU hidden, ms a minute':<34} {q:7.2f} / {p:7.2f}       {q / p if p else float('inf'):5.2f}x")
    print(f"  load average after each run: {'; '.join(run['load'] for run in runs)}")
    print("  (PSS moves with the other WebKit programs running on the machine, which share the engine's "
          "libraries; private dirty memory does not)")


if __name__ == "__main__":
    sys.exit(main())
