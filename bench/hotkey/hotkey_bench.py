#!/usr/bin/python3
"""Latency of Ctrl+Space: from the synthetic key press until quick is mapped and focused, and until
its page shows the freshly loaded list.

Runs the test-only build (its control socket reads page state) under its own Xvfb, openbox and
private D-Bus, with a 1,000-snippet store. Each press is sent with XTest from this process, and the
X events of the quick window (MapNotify, FocusIn) are read on the same connection, so no process
start or polling sits inside the measured time. Before each press the first snippet's name gets a
new marker on disk; the page records (inside the page) the frame in which the marker first shows,
which proves the list on screen is the one just loaded.

Two rounds: quiet presses, and presses right after a burst of saves from the manager page (each
save rewrites the whole store on the shell's writer thread, and quick search's load is answered
once the saves before it are written). The floor beside them is the X server's own input path: an
XTest press of a key this process grabs, until its KeyPress comes back.

  hotkey_bench.py --quillbox BUILD/bin/quillbox-testhook [--presses 50] [--burst 10]
"""
import argparse
import ctypes
import json
import os
import select
import statistics
import sys
import threading
import time
import uuid
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tests" / "system"))
from harness import HookClient, Quillbox, desktop_session, wait_for  # noqa: E402

TIMEOUT = 30.0

# Xlib, just what this needs.
KeyPress, FocusIn, UnmapNotify, MapNotify = 2, 9, 18, 19
StructureNotifyMask, FocusChangeMask = 1 << 17, 1 << 21
ControlMask, GrabModeAsync = 1 << 2, 1
NotifyPointer = 5


class XAnyEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong)]


class XFocusChangeEvent(ctypes.Structure):
    _fields_ = XAnyEvent._fields_ + [("mode", ctypes.c_int), ("detail", ctypes.c_int)]


class XEvent(ctypes.Union):
    _fields_ = [("any", XAnyEvent), ("focus", XFocusChangeEvent), ("pad", ctypes.c_long * 24)]


class X:
    def __init__(self, display_name):
        self.lib = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.lib.XOpenDisplay.restype = ctypes.c_void_p
        self.lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        for name in ("XFlush", "XPending", "XConnectionNumber", "XDefaultRootWindow", "XSync"):
            getattr(self.lib, name).argtypes = [ctypes.c_void_p] + ([ctypes.c_int] if name == "XSync" else [])
        self.lib.XDefaultRootWindow.restype = ctypes.c_ulong
        self.lib.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.lib.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(XEvent)]
        self.lib.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
        self.lib.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.lib.XStringToKeysym.argtypes = [ctypes.c_char_p]
        self.lib.XStringToKeysym.restype = ctypes.c_ulong
        self.lib.XGrabKey.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int,
                                      ctypes.c_int, ctypes.c_int]
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.display = self.lib.XOpenDisplay(display_name.encode())
        if not self.display:
            raise SystemExit(f"cannot open display {display_name}")
        self.fd = self.lib.XConnectionNumber(self.display)

    def close(self):
        self.lib.XCloseDisplay(self.display)

    def keycode(self, name):
        return self.lib.XKeysymToKeycode(self.display, self.lib.XStringToKeysym(name.encode()))

    def press(self, *keys, release=True):
        """Presses the keys in order (and lets them go in reverse); returns the time just before."""
        codes = [self.keycode(k) for k in keys]
        started = time.time()
        for code in codes:
            self.xtst.XTestFakeKeyEvent(self.display, code, True, 0)
        if release:
            for code in reversed(codes):
                self.xtst.XTestFakeKeyEvent(self.display, code, False, 0)
        self.lib.XFlush(self.display)
        return started

    def release(self, *keys):
        for code in reversed([self.keycode(k) for k in keys]):
            self.xtst.XTestFakeKeyEvent(self.display, code, False, 0)
        self.lib.XFlush(self.display)

    def watch(self, window, mask):
        self.lib.XSelectInput(self.display, window, mask)
        self.lib.XSync(self.display, 0)

    def drain(self):
        """Drops every event already queued, so a late one from the last press can't be taken for the next."""
        self.lib.XSync(self.display, 0)
        event = XEvent()
        while self.lib.XPending(self.display):
            self.lib.XNextEvent(self.display, ctypes.byref(event))

    def wait(self, accept, timeout=TIMEOUT):
        """Reads events until accept(event) is true; returns the time that event was read."""
        deadline = time.monotonic() + timeout
        event = XEvent()
        while True:
            while self.lib.XPending(self.display):
                self.lib.XNextEvent(self.display, ctypes.byref(event))
                if accept(event):
                    return time.time()
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError("X event did not arrive")
            select.select([self.fd], [], [], left)


def make_store(count):
    stamp = "2026-01-10T09:00:00.000Z"
    return {"snippets": [{
        "id": str(uuid.uuid4()), "abbreviation": f";s{i:04d}",
        "content": f"Texto de prueba número {i}, con algo de longitud para parecerse a uno real. " * 3,
        "name": f"Fragmento {i:04d}", "group": f"Grupo {i % 12}", "enabled": True,
        "created": stamp, "modified": stamp} for i in range(count)]}


def write_store(path, store):
    tmp = path.with_suffix(".tmp")
    tmp.write_text(json.dumps(store, indent=2, ensure_ascii=False), encoding="utf-8")
    os.replace(tmp, path)


# Records, inside the page, the frame in which the marker first shows in the quick list.
ARM = """
window.benchShown = null;
const marker = %s;
const seen = () => [...document.querySelectorAll('.quick__name')].some((e) => e.textContent.includes(marker));
const watch = new MutationObserver(() => {
  if (!seen()) return;
  watch.disconnect();
  requestAnimationFrame(() => { window.benchShown = performance.timeOrigin + performance.now(); });
});
watch.observe(document, { childList: true, subtree: true, characterData: true });
return null;
"""

def burst_texts(store, marker, count):
    """A burst of saves of the store with the first snippet renamed, as the manager's page sends them."""
    store["snippets"][0]["name"] = marker
    text = json.dumps({"op": "save_snippets", "args": {"store": store}}, ensure_ascii=False, separators=(",", ":"))
    return [text] * count


def timed_load(hook):
    """A whole load_snippets and its parse, timed from here over the test hook's bridge road: what a
    fresh list would cost if the whole store crossed. (The page itself posts its loads to the shell
    and is answered with what changed.)"""
    started = time.perf_counter()
    reply = hook.bridge("quick", json.dumps({"op": "load_snippets", "args": {}}))
    if len(reply["ok"]["snippets"]) < 1:
        raise RuntimeError("empty store")
    return (time.perf_counter() - started) * 1000


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, max(0, round(p / 100 * len(ordered) + 0.5) - 1))]


def summary(name, values):
    return f"{name:<34} median {statistics.median(values):7.2f} ms   p95 {percentile(values, 95):7.2f} ms   (n={len(values)})"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--quillbox", required=True, help="path to quillbox-testhook")
    parser.add_argument("--presses", type=int, default=50)
    parser.add_argument("--burst", type=int, default=10, help="saves fired before each press of the second round")
    parser.add_argument("--snippets", type=int, default=1000)
    parser.add_argument("--hold", type=float, default=0.0,
                        help="milliseconds Ctrl+Space stays down, as a person's press does (default: none)")
    args = parser.parse_args()

    with desktop_session(prefix="quillbox-hotkey-bench-") as desktop:
        store = make_store(args.snippets)
        desktop.store_path.parent.mkdir(parents=True)
        write_store(desktop.store_path, store)
        program = Quillbox(desktop, program=args.quillbox)
        try:
            measure(args, desktop, program.connect(), store)
        finally:
            program.stop()


def measure(args, desktop, program, store):
    hook = program.hook
    store_path = desktop.store_path
    wait_for(lambda: hook.eval("main", "return document.querySelector('.list__name') !== null"), "main page")
    # The bursts go in on a connection of their own, their replies left unread: fired, not awaited.
    saver = HookClient.open(program.socket_path)

    x = X(desktop.env["DISPLAY"])
    hands = X(desktop.env["DISPLAY"])
    quick = hook.xid("quick")
    x.watch(quick, StructureNotifyMask | FocusChangeMask)

    def one_press(marker, burst):
        if burst:
            saver.send(op="bridge", window="main", texts=burst_texts(store, marker, burst))
        else:
            store["snippets"][0]["name"] = marker
            write_store(store_path, store)
        hook.eval("quick", ARM % json.dumps(marker))
        x.drain()
        if args.hold:
            # A person's press: the keys come up later, from another connection, while this one
            # reads the window's events as they happen.
            started = x.press("Control_L", "space", release=False)
            releaser = threading.Timer(args.hold / 1000, hands.release, ("Control_L", "space"))
            releaser.start()
        else:
            started = x.press("Control_L", "space")
        mapped = x.wait(lambda e: e.any.type == MapNotify and e.any.window == quick)
        focused = x.wait(lambda e: e.any.type == FocusIn and e.focus.window == quick
                         and e.focus.detail != NotifyPointer)
        shown = wait_for(lambda: hook.eval("quick", "return window.benchShown"), "the fresh list") / 1000.0
        if args.hold:
            releaser.join()
        # Put it away again, and let the page settle before the next press.
        x.press("Control_L", "space")
        x.wait(lambda e: e.any.type == UnmapNotify and e.any.window == quick)
        time.sleep(0.15)
        return (mapped - started) * 1000, (focused - started) * 1000, (shown - started) * 1000

    for i in range(3):  # warm-up: first loads, first frames
        one_press(f"Calentamiento {i}", 0)

    rounds = {}
    for label, burst in (("quiet", 0), (f"after {args.burst} saves", args.burst)):
        results = [one_press(f"Marca {label} {i}", burst) for i in range(args.presses)]
        rounds[label] = results

    # Floor: the X server's input path, XTest press to our own grabbed KeyPress.
    root_window = x.lib.XDefaultRootWindow(x.display)
    f12 = x.keycode("F12")
    x.lib.XGrabKey(x.display, f12, ControlMask, root_window, 0, GrabModeAsync, GrabModeAsync)
    x.lib.XSync(x.display, 0)
    floor = []
    for _ in range(args.presses):
        started = x.press("Control_L", "F12")
        floor.append((x.wait(lambda e: e.any.type == KeyPress) - started) * 1000)

    # Beside it, a whole store crossing, quick shown.
    x.press("Control_L", "space")
    x.wait(lambda e: e.any.type == MapNotify and e.any.window == quick)
    load = [timed_load(hook) for _ in range(args.presses)]
    x.press("Control_L", "space")

    print(f"Ctrl+Space latency, {args.snippets} snippets, {args.presses} presses per round, "
          f"keys held {args.hold:g} ms")
    floor_median = statistics.median(floor)
    for label, results in rounds.items():
        mapped = [r[0] for r in results]
        focused = [r[1] for r in results]
        shown = [r[2] for r in results]
        print(f"-- {label}")
        print(summary("mapped", mapped))
        print(summary("mapped and focused", focused) + f"   {statistics.median(focused) / floor_median:8.0f}x floor")
        print(summary("fresh list on screen", shown) + f"   {statistics.median(shown) / floor_median:8.0f}x floor")
    print(summary("floor: X input path", floor))
    print(summary("whole load_snippets, test hook", load))
    x.close()
    hands.close()


if __name__ == "__main__":
    sys.exit(main())
