#!/usr/bin/python3
"""What WebKit's memory-pressure monitor costs Quillbox hidden in the tray, and what it buys under a
real memory limit, for each way of running the engine given (variants: the environment Quillbox
starts with).

  idle      Quillbox on a private desktop (tests/system/harness.py), both windows hidden, the CPU
            time of every thread of the tree over --idle seconds once it has been hidden for
            --idle-settle seconds (the engine tidies up for about a minute after a hide), in ms a
            minute, with the threads that spent it (inside a memory cgroup of --idle-limit MiB if
            given); floor: the bare two-window WebKitGTK program showing the same pages, both
            windows hidden, over the same window, once a round before the variants
  survival  the same program started inside a memory cgroup of its own (cgroup v2's memory.max,
            or v1's memory.limit_in_bytes, in a folder this benchmark makes and removes) holding
            --snippets snippets, left alone for --settle seconds as a user would after start-up,
            then --saves edits of "Contenido" through the page's own path (each a save of the
            whole store), then --cycles show/hide cycles of the quick window (each loads the
            store); per run whether the web process was lost (Quillbox's own line on standard
            error, and the cgroup's count of kernel OOM kills), how much of the work got through,
            and the cgroup's peak. Limits and variants run interleaved; near the limit where a
            run gets through, one run is a coin toss: give --survival-runs.

Variants: "default" (as Quillbox starts: the monitor only under a memory limit), "monitor"
(WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR=0, on), "no-monitor" (=1, off), or
NAME:VAR=VALUE[;VAR=VALUE...] for any other; the
text {limit} in a value stands for the run's cgroup limit in bytes, {limit_mib} for it in MiB (the
idle part gives them the machine's memory). Needs root for the cgroup.

  pressure_bench.py --quillbox BUILD/bin/quillbox-testhook --bare BUILD/bin/quillbox_bench_bare_webkit \\
      --variants default,monitor,no-monitor --limits 160,180,190,195
"""
import argparse
import json
import os
import signal
import statistics
import subprocess
import sys
import time
import uuid
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "system"))
sys.path.insert(0, str(ROOT / "bench" / "startup"))
sys.path.insert(0, str(ROOT / "bench" / "scale"))
from harness import HookClient, Quillbox, desktop_session, process_tree, record_events, stop_tree, wait_for  # noqa: E402
from startup_bench import MAIN_READY, bare_command, default_pages  # noqa: E402
import scale_bench as sb  # noqa: E402

TIMEOUT = 120.0
RELOADED = "Quillbox: el proceso de las páginas terminó"
GAVE_UP = "no se cargan más hasta reiniciar Quillbox"
KNOWN = {"default": {}, "monitor": {"WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR": "0"},
         "no-monitor": {"WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR": "1"}}


def parse_variant(text):
    if text in KNOWN:
        return text, KNOWN[text]
    name, _, assignments = text.partition(":")
    env = {}
    for each in filter(None, assignments.split(";")):
        key, _, value = each.partition("=")
        env[key] = value
    if not name or not env:
        raise SystemExit(f"a variant is default, monitor, no-monitor or NAME:VAR=VALUE[;VAR=VALUE...], not {text!r}")
    return name, env


def variant_env(env, limit_bytes):
    return {key: value.replace("{limit}", str(limit_bytes)).replace("{limit_mib}", str(limit_bytes // 2**20))
            for key, value in env.items()}


def physical_memory():
    return os.sysconf("SC_PHYS_PAGES") * os.sysconf("SC_PAGE_SIZE")


# ------------------------------------------------------------------------------------------------
# Idle

def thread_times(root_pid):
    """Run time in ns of every thread of the tree, by thread id, with 'process/thread' names."""
    times = {}
    for pid, name in process_tree(root_pid):
        try:
            name = name or Path(f"/proc/{pid}/comm").read_text().strip()
            tids = os.listdir(f"/proc/{pid}/task")
        except FileNotFoundError:
            continue
        for tid in tids:
            try:
                with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                    ran = int(f.read().split()[0])
                with open(f"/proc/{pid}/task/{tid}/comm") as f:
                    thread = f.read().strip()
            except (FileNotFoundError, ProcessLookupError):
                continue  # ended while we looked
            times[int(tid)] = (ran, f"{name}/{thread}")
    return times


def idle_by_thread(root_pid, seconds):
    """ms of CPU over `seconds`, in total and by thread name; read every quarter second from outside
    the tree, so that a thread that ends inside the window still counts."""
    before = thread_times(root_pid)
    last = dict(before)
    end = time.monotonic() + seconds
    while (left := end - time.monotonic()) > 0:
        time.sleep(min(0.25, left))
        last.update(thread_times(root_pid))
    spent = {}
    for tid, (ran, name) in last.items():
        spent[name] = spent.get(name, 0.0) + (ran - before.get(tid, (0, name))[0]) / 1e6
    return sum(spent.values()), spent


def idle_quillbox(args, env):
    group = MemoryCgroup(args.idle_limit * 2**20) if args.idle_limit else None
    try:
        return idle_quillbox_in(args, env, group.wrapper() if group else ())
    finally:
        if group:
            group.remove()


def idle_quillbox_in(args, env, wrapper):
    with desktop_session(prefix="quillbox-pressure-") as desktop:
        sb.write_store(desktop.store_path, sb.realistic_store(args.idle_snippets))
        app = start(desktop, args.quillbox, env, wrapper=wrapper)
        try:
            app.hook.bridge("main", sb.HIDE)
            wait_for(lambda: not desktop.x.is_viewable(app.hook.xid("main")), "the manager hidden", timeout=TIMEOUT)
            time.sleep(args.idle_settle)
            return idle_by_thread(app.process.pid, args.idle)
        finally:
            app.stop()


def idle_bare(args, env):
    with desktop_session(prefix="quillbox-pressure-") as desktop:
        store = desktop.root / "floor-store.json"
        sb.write_store(store, sb.realistic_store(args.idle_snippets))
        command = bare_command(args.bare, args.pages, store, quick_ready="return true;") + ["--hide", "yes"]
        process = subprocess.Popen(command, env=dict(desktop.env, **env), stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL, text=True, start_new_session=True)
        try:
            if process.stdout.readline().strip() != "ready":
                raise RuntimeError("the bare program ended before it was ready")
            time.sleep(args.idle_settle)
            return idle_by_thread(process.pid, args.idle)
        finally:
            stop_tree(process)


def idle_part(args, variants):
    per_minute = 60 / args.idle
    rows = {name: [] for name, _ in variants}
    floors = []
    threads = {name: {} for name, _ in variants}
    for round_ in range(args.idle_runs):
        floor, _ = idle_bare(args, {})
        floors.append(floor * per_minute)
        print(f"  round {round_ + 1}, bare floor: {floor * per_minute:.1f} ms/min (load {sb.load_average()})", flush=True)
        for name, env in variants:
            total, spent = idle_quillbox(args, variant_env(env, (args.idle_limit * 2**20) or physical_memory()))
            rows[name].append(total * per_minute)
            for thread, ms in spent.items():
                threads[name][thread] = threads[name].get(thread, 0.0) + ms * per_minute / args.idle_runs
            print(f"  round {round_ + 1}, {name}: {total * per_minute:.1f} ms/min (load {sb.load_average()})",
                  flush=True)
    floor = statistics.median(floors)
    print(f"\nidle hidden, {args.idle:g} s from {args.idle_settle:g} s after the hide, median of {args.idle_runs}; "
          f"bare floor {floor:.1f} ms/min")
    for name, _ in variants:
        value = statistics.median(rows[name])
        print(f"  {name:<24} {value:7.1f} ms/min  {value / floor:5.2f}x the floor  (goal 2 ms/min: "
              f"{'met' if value <= 2 else 'not met'})")
        for thread, ms in sorted(threads[name].items(), key=lambda item: -item[1])[:6]:
            if ms >= 0.05:
                print(f"      {ms:6.2f} ms/min  {thread}")


# ------------------------------------------------------------------------------------------------
# A memory cgroup of the benchmark's own

class MemoryCgroup:
    """A folder of the memory controller with a hard limit; cgroup v2 where it has the memory
    controller, else v1's memory hierarchy."""

    def __init__(self, limit_bytes):
        name = f"quillbox-pressure-{os.getpid()}-{uuid.uuid4().hex[:8]}"
        v2 = Path("/sys/fs/cgroup")
        controllers = v2 / "cgroup.controllers"
        if controllers.exists() and "memory" in controllers.read_text().split():
            control = v2 / "cgroup.subtree_control"
            if "memory" not in control.read_text().split():
                control.write_text("+memory")
            self.path, self.limit_file, self.peak_file = v2 / name, "memory.max", "memory.peak"
            self.version = 2
        elif Path("/sys/fs/cgroup/memory/cgroup.procs").exists():
            base = Path("/sys/fs/cgroup/memory")
            self.path, self.limit_file, self.peak_file = base / name, "memory.limit_in_bytes", "memory.max_usage_in_bytes"
            self.version = 1
        else:
            raise SystemExit("no memory cgroup controller to make a folder in")
        self.path.mkdir()
        (self.path / self.limit_file).write_text(str(limit_bytes))
        # v1 keeps a second limit, of memory and swap together, and WebKit's monitor reads that one
        # first: left unlimited, the monitor would take the cgroup for unlimited and never fire.
        memsw = self.path / "memory.memsw.limit_in_bytes"
        if memsw.exists():
            memsw.write_text(str(limit_bytes))

    def wrapper(self):
        """A command that puts itself in the cgroup and runs the program after it. On version 1
        WebKit's monitor finds its memory cgroup under the first of "name=systemd" and "memory"
        that /proc/self/cgroup lists, and the former comes first: it would read the limits of the
        hierarchy's root. In a mount namespace of the program's own, the cgroup's folder stands at
        that root, so the monitor sees the limit it runs under, as it does on version 2."""
        put = f'echo $$ > {self.path}/cgroup.procs'
        if self.version == 2:
            return ["/bin/sh", "-c", f'{put} && exec "$@"', "sh"]
        return ["unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
                f'{put} && mount --bind {self.path} /sys/fs/cgroup/memory && exec "$@"', "sh"]

    def oom_kills(self):
        for file in ("memory.events", "memory.oom_control"):
            try:
                for line in (self.path / file).read_text().splitlines():
                    key, _, value = line.partition(" ")
                    if key == "oom_kill":
                        return int(value)
            except FileNotFoundError:
                pass
        return None

    def anonymous_mib(self):
        """What the processes in it hold that the kernel cannot drop without killing one (there is
        no swap to put it in here; page cache it can)."""
        try:
            for line in (self.path / "memory.stat").read_text().splitlines():
                key, _, value = line.partition(" ")
                if key in ("anon", "total_rss"):
                    return int(value) / 2**20
        except (FileNotFoundError, ValueError):
            pass
        return None

    def peak_mib(self):
        try:
            return int((self.path / self.peak_file).read_text()) / 2**20
        except (FileNotFoundError, ValueError):
            return None

    def remove(self):
        for _ in range(100):
            try:
                self.path.rmdir()
                return
            except OSError:
                time.sleep(0.1)  # its last processes are still ending


# ------------------------------------------------------------------------------------------------
# Survival

def start(desktop, program, env, wrapper=()):
    (desktop.root / "hook.sock").unlink(missing_ok=True)
    app = Quillbox(desktop, program, extra_env=env, wrapper=wrapper)
    app.hook = HookClient.open(app.socket_path, timeout=TIMEOUT, running=lambda: app.process.poll() is None)
    wait_for(lambda: app.hook.eval("main", MAIN_READY), "the manager's list", timeout=TIMEOUT, interval=0.05)
    return app


def attempt(what, action):
    """Runs a step that a lost web process may break; False when it did not get through."""
    try:
        return action()
    except (AssertionError, OSError, ValueError, TimeoutError) as error:
        print(f"      ({what}: {str(error)[:120]})", flush=True)
        return False


def given_up(app):
    """Whether Quillbox has stopped loading the pages again (their process died twice in a row)."""
    return GAVE_UP in app.stderr_path.read_text(errors="replace")


def ready_to_edit(app):
    """The manager listing the store with the first snippet open (again after a reload)."""
    def listed():
        if given_up(app) or app.process.poll() is not None:
            raise AssertionError("the pages are not loaded again")
        try:
            return app.hook.eval("main", MAIN_READY)
        except AssertionError:
            return False  # the page is being loaded again

    wait_for(listed, "the manager's list", timeout=TIMEOUT, interval=0.5)
    return app.hook.eval("main", sb.SELECT_FIRST)


def saves(app, args):
    done = 0
    if not attempt("open the first snippet", lambda: ready_to_edit(app)):
        return 0
    while done < args.saves:
        batch = min(25, args.saves - done)
        if attempt("saves", lambda: app.hook.eval("main", sb.EDIT_MANY % (done, done + batch, args.gap))):
            done += batch
        elif app.process.poll() is not None or not attempt("reopen", lambda: ready_to_edit(app)):
            break
        else:
            done += batch  # those saves were lost with the page: counted as tried, not as through
            args.lost_saves += batch
    return done


def quick_cycles(app, desktop, args):
    through = 0
    focus = attempt("record the focus", lambda: record_events(app.hook, "quick", "window.focus"))
    quick = attempt("the quick window", lambda: app.hook.xid("quick"))
    if not focus or not quick:
        return 0, 0
    for _ in range(args.cycles):
        if app.process.poll() is not None or given_up(app):
            break

        def cycle():
            app.hook.ok(op="toggle_quick")
            wait_for(lambda: desktop.x.is_viewable(quick), "the quick window shown", timeout=10)
            app.hook.bridge("quick", sb.HIDE)
            wait_for(lambda: not desktop.x.is_viewable(quick), "the quick window hidden", timeout=30)
            return True

        if attempt("quick cycle", cycle):
            through += 1
    focused = attempt("focus count", lambda: focus().count(True))
    return through, focused or 0


def survival_run(args, name, env, limit_mib):
    group = MemoryCgroup(limit_mib * 2**20)
    args.lost_saves = 0
    try:
        with desktop_session(prefix="quillbox-pressure-") as desktop:
            desktop.store_path.parent.mkdir(parents=True, exist_ok=True)
            desktop.store_path.write_text(args.store_text, encoding="utf-8")
            started = time.monotonic()
            try:
                app = start(desktop, args.quillbox, variant_env(env, limit_mib * 2**20), wrapper=group.wrapper())
            except (AssertionError, OSError) as error:
                return {"variant": name, "limit": limit_mib, "started": False, "why": str(error)[:200],
                        "oom_kills": group.oom_kills(), "peak": group.peak_mib()}
            time.sleep(args.settle)  # as a user would, after start-up: its garbage is collected meanwhile
            at_start = app.stderr_path.read_text(errors="replace").count(RELOADED)
            settled = group.anonymous_mib()
            try:
                tried = saves(app, args)
                cycles, focused = quick_cycles(app, desktop, args)
                alive = app.process.poll() is None
            finally:
                try:
                    app.stop()
                except OSError:
                    app.process.kill()  # its control socket went with it
                    app.process.wait()
            stderr = app.stderr_path.read_text(errors="replace")
            return {"variant": name, "limit": limit_mib, "started": True, "alive": alive,
                    "saves": tried - args.lost_saves, "cycles": cycles, "focused": focused,
                    "reloads": stderr.count(RELOADED), "at_start": at_start, "settled": settled, "oom_kills": group.oom_kills(), "peak": group.peak_mib(),
                    "seconds": time.monotonic() - started}
    finally:
        group.remove()


def survival_part(args, variants):
    args.store_text = json.dumps(sb.realistic_store(args.snippets), indent=2, ensure_ascii=False)
    results = []
    for round_ in range(args.survival_runs):
        for limit in args.limits:
            for name, env in variants:
                result = survival_run(args, name, env, limit)
                results.append(result)
                print(f"  round {round_ + 1}, {limit} MiB, {name}: {describe(result, args)} "
                      f"(load {sb.load_average()})", flush=True)
    print(f"\nsurvival at {args.snippets} snippets: {args.saves} saves, then {args.cycles} quick cycles; "
          "'lost' = the web process died and the pages were loaded again")
    for limit in args.limits:
        for name, _ in variants:
            runs = [r for r in results if r["limit"] == limit and r["variant"] == name]
            kept = sum(1 for r in runs if r.get("started") and r["reloads"] == 0 and r["alive"])
            settled = [r["settled"] for r in runs if r.get("settled") is not None]
            before = f"; anonymous memory before the saves, median {statistics.median(settled):.0f} MiB" if settled else ""
            print(f"  {limit} MiB  {name:<24} {kept} of {len(runs)} runs kept the web process{before}")


def describe(result, args):
    if not result["started"]:
        return f"did not start ({result['why']}); OOM kills {result['oom_kills']}"
    peak = f"{result['peak']:.0f} MiB" if result["peak"] is not None else "?"
    lost = f"web process lost {result['reloads']}x ({result['at_start']} while starting)"
    settled = f"{result['settled']:.0f} MiB" if result["settled"] is not None else "?"
    return (f"{lost if result['reloads'] else 'web process kept'}, anonymous before the saves {settled}, "
            f"{'alive' if result['alive'] else 'Quillbox ended'}, saves {result['saves']}/{args.saves}, "
            f"quick {result['cycles']}/{args.cycles} ({result['focused']} focused), OOM kills {result['oom_kills']}, "
            f"peak {peak}, {result['seconds']:.0f} s")


def main():
    # A benchmark stopped by a signal still takes its desktops and cgroups down.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--quillbox", required=True, help="quillbox-testhook")
    parser.add_argument("--bare", help="quillbox_bench_bare_webkit, for the idle floor")
    parser.add_argument("--pages", help="the built page files (default: web-dist beside the bare program's bin/)")
    parser.add_argument("--variants", default="default,monitor,no-monitor", help="comma-separated; see above")
    parser.add_argument("--parts", default="idle,survival")
    parser.add_argument("--idle", type=float, default=120, help="seconds of idle CPU measured")
    parser.add_argument("--idle-settle", type=float, default=65, help="seconds hidden before")
    parser.add_argument("--idle-runs", type=int, default=2)
    parser.add_argument("--idle-snippets", type=int, default=1000)
    parser.add_argument("--idle-limit", type=int, default=0,
                        help="MiB: Quillbox idles inside a memory cgroup of that limit (the monitor wakes more "
                             "often as memory fills: every 5 s below half, every second from 85 %%)")
    parser.add_argument("--limits", default="160,180,190,195", help="cgroup limits, MiB")
    parser.add_argument("--survival-runs", type=int, default=1)
    parser.add_argument("--snippets", type=int, default=10000)
    parser.add_argument("--settle", type=float, default=20, help="seconds between start-up and the saves")
    parser.add_argument("--saves", type=int, default=1000)
    parser.add_argument("--gap", type=int, default=20, help="milliseconds between edits")
    parser.add_argument("--cycles", type=int, default=300)
    args = parser.parse_args()
    variants = [parse_variant(text) for text in args.variants.split(",") if text]
    args.limits = [int(limit) for limit in args.limits.split(",") if limit]
    parts = args.parts.split(",")
    print(f"Memory pressure; load average at start {sb.load_average()} ({os.cpu_count()} CPUs)", flush=True)
    if "idle" in parts:
        if not args.bare:
            raise SystemExit("the idle part needs --bare for its floor")
        args.pages = args.pages or default_pages(args.bare)
        idle_part(args, variants)
    if "survival" in parts:
        survival_part(args, variants)
    print(f"\nload average at end {sb.load_average()}")


if __name__ == "__main__":
    sys.exit(main())
