#!/usr/bin/env python3
"""Start-up time and memory of Quillbox beside two floors, both the bare two-window WebKitGTK
program (bare_two_windows.cpp): with blank pages ("blank", the absolute reference), and with
Quillbox's own built page files and a reply handler that answers load_snippets from memory
("pages": what the pages cost by themselves, so the ratio to it is what Quillbox adds).

The arms run under one Xvfb with openbox and a private D-Bus session, in turn, each run in its own
HOME. For each run it measures
  - ready: time from just before the process is started until both pages have rendered their
    first view (Quillbox and pages: the manager lists the stored snippets and has produced a
    frame, and the quick view lists them too, by the same probe scripts; blank: both pages loaded
    and the shown one produced a frame);
  - PSS: the summed proportional set size of the process and all its descendants (WebKit's web
    and network processes) 3 s after the start, from /proc/<pid>/smaps_rollup.
Quillbox is the test-only build (same sources plus the control socket), which is how its page
state is read; the polling cost counts against Quillbox.

  startup_bench.py --quillbox BUILD/bin/quillbox-testhook --bare BUILD/bin/quillbox_bench_bare_webkit
      [--pages BUILD/web-dist]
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
ARMS = ("blank", "pages", "quillbox")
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


def bare_command(bare, pages=None, store=None, quick_ready=QUICK_READY):
    """The floor program: blank pages, or with `pages` Quillbox's built page files answering
    load_snippets with the text of `store`, ready by the same probes as Quillbox."""
    if pages is None:
        return [bare]
    return [bare, "--pages", str(pages), "--store", str(store), "--main-ready", MAIN_READY, "--quick-ready",
            quick_ready]


def default_pages(bare):
    """The page files the build made beside the floor program's bin/ folder."""
    return Path(bare).resolve().parent.parent / "web-dist"


def engine_sandbox_works():
    """Whether WebKit's sandbox can run here, as Quillbox checks at start-up
    (native/platform/gtk/web_sandbox.cpp): Quillbox then starts its pages in it, and so do the
    start-up floors that judge it."""
    if not (os.access("/usr/bin/bwrap", os.X_OK) and os.access("/usr/bin/xdg-dbus-proxy", os.X_OK)):
        return False
    probe = ["/usr/bin/bwrap", "--ro-bind", "/", "/", "--proc", "/proc", "--unshare-pid", "--unshare-net", "--unshare-ipc",
             "--unshare-uts", "--die-with-parent", "true"]
    return subprocess.run(probe, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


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
    elif arm == "pages":
        # The store Quillbox seeded in its own home at its first (warm-up) start.
        store = Path(desktop.home_env("quillbox-home")["XDG_DATA_HOME"]) / "Quillbox" / "v2" / "snippets.json"
        command = bare_command(args.bare, args.pages, store)
    else:
        command = bare_command(args.bare)
    if arm != "quillbox" and args.sandbox:
        command += ["--sandbox", "yes"]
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
    parser.add_argument("--pages", help="the built page files (default: web-dist beside the bare program's bin/)")
    parser.add_argument("--hook-variable", default="QUILLBOX_TEST_SOCKET",
                        help="environment variable that tells the test binary where to open its socket")
    parser.add_argument("--env", action="append", default=[], metavar="NAME=VALUE",
                        help="extra environment for both arms, e.g. WEBKIT_DISABLE_COMPOSITING_MODE=1")
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--warmup", type=int, default=2)
    parser.add_argument("--screenshot", help="PNG of the screen after one Quillbox start")
    args = parser.parse_args()

    args.extra_env = dict(item.split("=", 1) for item in args.env)
    args.pages = args.pages or default_pages(args.bare)
    args.sandbox = engine_sandbox_works()
    results = {arm: ([], [], []) for arm in ARMS}
    with desktop_session(prefix="quillbox-startup-", screen="1920x1080x24") as desktop:
        # Warm-up: the page cache gets the libraries, and Quillbox's first start seeds its store,
        # so the measured starts read an existing store file.
        for i in range(args.warmup):
            for arm in ("quillbox", "blank", "pages"):
                run_once(arm, args, desktop, f"w{i}")
        for i in range(args.runs):
            # Each arm goes first, second and last equally often.
            for arm in ARMS[i % 3:] + ARMS[:i % 3]:
                ready, cpu, memory = run_once(arm, args, desktop, i)
                results[arm][0].append(ready * 1000)
                results[arm][1].append(cpu * 1000)
                results[arm][2].append(memory / 1024)
        if args.screenshot:
            take_screenshot(args, desktop)

    condition = "all in WebKit's sandbox" if args.sandbox else "no sandbox here"
    print(f"runs per arm: {args.runs} (after {args.warmup} warm-up runs each); {condition}, as Quillbox runs its pages")
    with open("/proc/loadavg") as f:
        print(f"load average at the end: {' '.join(f.read().split()[:3])}")
    for arm in ARMS:
        print(f"{arm:9s} ready ms      {describe(results[arm][0])}")
        print(f"{arm:9s} CPU ms ready  {describe(results[arm][1])}")
        print(f"{arm:9s} PSS MiB at 3s {describe(results[arm][2])}")

    def ratio(index, floor):
        return statistics.median(results["quillbox"][index]) / statistics.median(results[floor][index])

    print("Quillbox against          blank pages   its own pages")
    print(f"start-up (median ready)     {ratio(0, 'blank'):6.3f}        {ratio(0, 'pages'):6.3f}   "
          "goals <= 1.15 against blank, <= 1.05 against its own pages")
    print(f"CPU until ready (median)    {ratio(1, 'blank'):6.3f}        {ratio(1, 'pages'):6.3f}")
    print(f"memory (median PSS at 3s)   {ratio(2, 'blank'):6.3f}        {ratio(2, 'pages'):6.3f}   "
          "goal <= 1.10 against blank")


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
