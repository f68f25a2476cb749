#!/usr/bin/env python3
"""Start-up time and memory of Quillbox beside a bare two-window WebKitGTK program.

Both arms run under one Xvfb with openbox and a private D-Bus session, alternating, each run in
its own HOME. For each run it measures
  - ready: time from just before the process is started until both pages have rendered their
    first view (Quillbox: the manager lists the stored snippets and has produced a frame, and the
    quick view lists them too; bare: both blank pages loaded and the shown one produced a frame);
  - PSS: the summed proportional set size of the process and all its descendants (WebKit's web
    and network processes) 3 s after the start, from /proc/<pid>/smaps_rollup.
Quillbox is the test-only build (same sources plus the control socket), which is how its page
state is read; the polling cost counts against Quillbox.

  startup_bench.py --quillbox BUILD/bin/quillbox_test --bare BUILD/bin/quillbox_bench_bare_webkit
"""
import argparse
import os
import select
import statistics
import subprocess
import sys
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tests" / "system"))
from harness import HookClient, desktop_session, process_tree, pss_kib, stop_tree  # noqa: E402

# Each probe waits inside the page (no busy polling that would steal CPU from the start-up it
# measures): it resolves once the view shows stored snippets; the shown window's also waits for a frame.
WAIT_FOR = """
if (location.protocol !== 'quillbox:') return false;  // still the empty document before the page
const present = () => document.querySelector(%r) !== null;
if (!present()) {
  await new Promise((done) => {
    const watch = new MutationObserver(() => { if (present()) { watch.disconnect(); done(); } });
    watch.observe(document, { childList: true, subtree: true });
  });
}
"""
MAIN_READY = WAIT_FOR % ".list__name" + "await new Promise((done) => requestAnimationFrame(() => done()));\nreturn true;"
QUICK_READY = WAIT_FOR % ".quick__name" + "return true;"
MEMORY_AT = 3.0
TIMEOUT = 30.0


def cpu_seconds(pids):
    """User plus system time the processes have used so far: a load-independent companion figure."""
    ticks = os.sysconf("SC_CLK_TCK")
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])
        except (OSError, IndexError, ValueError):
            pass
    return total / ticks


def wait_quillbox(process, hook_path, started):
    """Watches both pages at once, one connection each, as the bare program watches its two views:
    asking one after the other would add a round trip to every run."""
    deadline = started + TIMEOUT
    failures = []

    def watch(window, script):
        try:
            hook = HookClient.open(hook_path, timeout=deadline - time.monotonic(),
                                   running=lambda: process.poll() is None)
            try:
                while hook.request(op="eval", window=window, script=script).get("ok") is not True:
                    if time.monotonic() > deadline or process.poll() is not None:
                        raise TimeoutError(f"{window} never showed the store")
                    time.sleep(0.01)  # the page was not there yet
            finally:
                hook.close()
        except Exception as error:  # reported by the caller's thread
            failures.append(error)

    watchers = [threading.Thread(target=watch, args=pair) for pair in (("main", MAIN_READY), ("quick", QUICK_READY))]
    for watcher in watchers:
        watcher.start()
    for watcher in watchers:
        watcher.join()
    if failures:
        raise failures[0]


def wait_bare(process, started):
    if not select.select([process.stdout], [], [], TIMEOUT)[0]:
        raise TimeoutError("the bare program never got ready")
    line = process.stdout.readline()
    if line.strip() != "ready":
        raise RuntimeError("the bare program ended before it was ready")


def run_once(arm, args, desktop, index):
    run_env = dict(desktop.home_env(f"{arm}-home"), **args.extra_env)
    hook_path = str(desktop.root / f"hook-{index}.sock")
    if arm == "quillbox":
        command = [args.quillbox]
        run_env[args.hook_variable] = hook_path
    else:
        command = [args.bare]
    started = time.monotonic()
    process = subprocess.Popen(command, env=run_env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                               start_new_session=True)
    try:
        if arm == "quillbox":
            wait_quillbox(process, hook_path, started)
        else:
            wait_bare(process, started)
        ready = time.monotonic() - started
        cpu = cpu_seconds(pid for pid, _ in process_tree(process.pid))
        time.sleep(max(0.0, started + MEMORY_AT - time.monotonic()))
        memory = pss_kib(pid for pid, _ in process_tree(process.pid))
        return ready, cpu, memory
    finally:
        stop_tree(process)
        if os.path.exists(hook_path):
            os.unlink(hook_path)


def describe(values):
    return f"median {statistics.median(values):8.1f}  min {min(values):8.1f}  max {max(values):8.1f}"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--quillbox", required=True, help="test-only Quillbox binary with the control socket")
    parser.add_argument("--bare", required=True, help="quillbox_bench_bare_webkit")
    parser.add_argument("--hook-variable", default="QUILLBOX_TEST_SOCKET",
                        help="environment variable that tells the test binary where to open its socket")
    parser.add_argument("--env", action="append", default=[], metavar="NAME=VALUE",
                        help="extra environment for both arms, e.g. WEBKIT_DISABLE_COMPOSITING_MODE=1")
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--warmup", type=int, default=2)
    parser.add_argument("--screenshot", help="PNG of the screen after one Quillbox start")
    args = parser.parse_args()

    args.extra_env = dict(item.split("=", 1) for item in args.env)
    results = {"quillbox": ([], [], []), "bare": ([], [], [])}
    with desktop_session(prefix="quillbox-startup-", screen="1920x1080x24") as desktop:
        # Warm-up: the page cache gets the libraries, and Quillbox's first start seeds its store,
        # so the measured starts read an existing store file.
        for i in range(args.warmup):
            for arm in ("bare", "quillbox"):
                run_once(arm, args, desktop, f"w{i}")
        for i in range(args.runs):
            for arm in (("bare", "quillbox") if i % 2 == 0 else ("quillbox", "bare")):
                ready, cpu, memory = run_once(arm, args, desktop, i)
                results[arm][0].append(ready * 1000)
                results[arm][1].append(cpu * 1000)
                results[arm][2].append(memory / 1024)
        if args.screenshot:
            take_screenshot(args, desktop)

    print(f"runs per arm: {args.runs} (after {args.warmup} warm-up runs each)")
    with open("/proc/loadavg") as f:
        print(f"load average at the end: {' '.join(f.read().split()[:3])}")
    for arm in ("bare", "quillbox"):
        print(f"{arm:9s} ready ms      {describe(results[arm][0])}")
        print(f"{arm:9s} CPU ms ready  {describe(results[arm][1])}")
        print(f"{arm:9s} PSS MiB at 3s {describe(results[arm][2])}")

    def ratio(index):
        return statistics.median(results["quillbox"][index]) / statistics.median(results["bare"][index])

    print(f"start-up ratio (median ready):   {ratio(0):.3f}  goal <= 1.15")
    print(f"CPU-until-ready ratio (median):  {ratio(1):.3f}")
    print(f"memory ratio (median PSS at 3s): {ratio(2):.3f}  goal <= 1.10")


def save_screen(display_name, path):
    """The whole screen as PNG, through GDK (Debian's python3-gi), so nothing else needs installing."""
    import gi
    gi.require_version("Gdk", "3.0")
    gi.require_version("GdkX11", "3.0")
    from gi.repository import Gdk, GdkX11
    display = GdkX11.X11Display.open(display_name)
    root = display.get_default_screen().get_root_window()
    Gdk.pixbuf_get_from_window(root, 0, 0, root.get_width(), root.get_height()).savev(path, "png", [], [])
    display.close()


def take_screenshot(args, desktop):
    run_env = dict(desktop.home_env("quillbox-home"), **args.extra_env)
    hook_path = str(desktop.root / "hook-shot.sock")
    run_env[args.hook_variable] = hook_path
    process = subprocess.Popen([args.quillbox], env=run_env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               start_new_session=True)
    try:
        started = time.monotonic()
        wait_quillbox(process, hook_path, started)
        hook = HookClient.open(hook_path, timeout=TIMEOUT)
        hook.ok(op="toggle_quick")
        # The quick window's first frame after its first show can take seconds on a loaded machine.
        time.sleep(4.0)
        save_screen(desktop.env["DISPLAY"], args.screenshot)
        print(f"screenshot: {args.screenshot}")
    finally:
        stop_tree(process)


if __name__ == "__main__":
    sys.exit(main())
