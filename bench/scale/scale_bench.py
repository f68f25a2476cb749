#!/usr/bin/python3
"""How Quillbox holds up as the store grows: 100, 1,000 and 10,000 snippets.

For each size it writes a store of realistic snippets (names of about 20 characters, contents of
about 200, some of several lines, some not ASCII), starts the test-only build on a private desktop
(tests/system/harness.py) and measures, each figure beside a floor taken in the same run:

  start-up        process start until the manager lists the store and has drawn a frame;
                  floors: the bare two-window WebKitGTK program with blank pages (the absolute
                  reference), and the same program showing Quillbox's built pages and answering
                  their load_snippets with the same store from memory (what the pages cost by
                  themselves), by the same probe; all three started in turn
  search key      an XTest key press in the manager's search box until the frame after it;
                  floor: the same key press into a plain input on the same page, which nothing
                  listens to
  editor key      the same for "Contenido" (every key commits and saves the whole store); key
                  press until the page has posted the save after that frame; and key press until
                  the store file on disk holds the text typed so far; at the end the file must
                  hold every key, in order
  CPU per save    the UI thread's CPU time for one save_snippets of the whole store sent from the
                  page; floor: this process writing the same bytes to a temporary file, flushing,
                  renaming it over the store and flushing the folder (whose wall-clock time, added
                  to the plain input's key → frame, is the floor of key → file)
  memory          PSS of the whole process tree after start, after 1,000 saves made through the
                  editor, and after 300 show/hide cycles of the quick window, each 3 s after the
                  work and again after 20 s idle
  Ctrl+Space      until the quick window shows the freshly loaded list (bench/hotkey, run as it is)

Times are medians over the keys or runs, with the 95th percentile where a goal names it. The
machine's load average is printed at start and end: on a shared machine the ratios to the floors
mean more than the absolute figures.

  scale_bench.py --quillbox BUILD/bin/quillbox-testhook --bare BUILD/bin/quillbox_bench_bare_webkit
"""
import argparse
import ctypes
import json
import os
import random
import statistics
import subprocess
import sys
import time
import uuid
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
TIMEOUT = 120.0
sys.path.insert(0, str(ROOT / "tests" / "system"))
sys.path.insert(0, str(ROOT / "bench" / "startup"))
from harness import (HookClient, Quillbox, desktop_session, process_tree, pss_kib, record_events,  # noqa: E402
                     stop_tree, wait_for)
from startup_bench import MAIN_READY, bare_command, default_pages  # noqa: E402

# Goals, by figure and store size, in milliseconds (or, for RATIO_GOALS, as a ratio to the floor).
GOALS = {
    ("search key median", 1000): 16, ("search key median", 10000): 50,
    ("editor key median", 1000): 16, ("editor key median", 10000): 50,
    ("key to file median", 1000): 30,
    ("CPU per save", 1000): 8,
    ("start-up", 10000): 1500,
    ("Ctrl+Space fresh list", 10000): 150,
}
RATIO_GOALS = {"start-up, own pages floor": 1.05}

# ------------------------------------------------------------------------------------------------
# Stores

WORDS = ("correo firma saludo despedida factura pedido cliente reunión dirección teléfono horario "
         "envío presupuesto garantía devolución cita recordatorio informe entrega pago cuenta "
         "gracias atentamente cordial solicitud respuesta plazo revisión contrato señor señora").split()
GROUPS = ["General", "Trabajo", "Personal", "Clientes", "Facturación", "Soporte", "Correo", "Código"]


def realistic_store(count, seed=14):
    rng = random.Random(seed)
    stamp = "2026-03-0{}T0{}:1{}:2{}.{:03d}Z"
    snippets = []
    for i in range(count):
        name = " ".join(rng.choice(WORDS) for _ in range(3))[:22].strip().capitalize()
        words = [rng.choice(WORDS) for _ in range(32)]
        if i % 4 == 0:  # a quarter span several lines
            for at in (8, 16, 24):
                words[at] += "\n"
        content = " ".join(words)[:200]
        when = stamp.format(1 + i % 9, i % 10, i % 10, i % 10, i % 1000)
        snippets.append({
            "id": str(uuid.UUID(int=rng.getrandbits(128), version=4)),
            "abbreviation": f";{name.split()[0][:4].lower()}{i}",
            "content": content,
            "name": name,
            "group": GROUPS[i % len(GROUPS)],
            "enabled": i % 17 != 0,
            "created": when,
            "modified": when,
        })
    return {"snippets": snippets}


def write_store(path, store):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(json.dumps(store, indent=2, ensure_ascii=False), encoding="utf-8")


# ------------------------------------------------------------------------------------------------
# The machine

def load_average():
    return " ".join(f"{v:.2f}" for v in os.getloadavg())


def pss_mib(root_pid):
    return pss_kib(pid for pid, _ in process_tree(root_pid)) / 1024


def thread_cpu_seconds(pid, tid):
    with open(f"/proc/{pid}/task/{tid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


# ------------------------------------------------------------------------------------------------
# Keys, sent with XTest from this process so that no process start sits inside a measured time

class Keyboard:
    def __init__(self, display_name):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XFlush.argtypes = [ctypes.c_void_p]
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
        self.x11.XStringToKeysym.restype = ctypes.c_ulong
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.display = self.x11.XOpenDisplay(display_name.encode())
        if not self.display:
            raise SystemExit(f"cannot open display {display_name}")

    def tap(self, char):
        """Presses and lets go of the key for a lower-case letter, a digit or a space; returns the
        wall-clock time just before the press."""
        name = "space" if char == " " else char
        code = self.x11.XKeysymToKeycode(self.display, self.x11.XStringToKeysym(name.encode()))
        started = time.time()
        self.xtst.XTestFakeKeyEvent(self.display, code, True, 0)
        self.xtst.XTestFakeKeyEvent(self.display, code, False, 0)
        self.x11.XFlush(self.display)
        return started

    def close(self):
        self.x11.XCloseDisplay(self.display)


# ------------------------------------------------------------------------------------------------
# Page probes

# Records, for every key pressed into the element, the end of the frame that follows it: the
# animation-frame callback runs before that frame is drawn, a message posted from it after. The
# window hears the input before the page does, so this frame callback is asked for before the page's
# own, and its message comes before the save the page sends once the frame is drawn (benchFrames).
# A second record, asked for after the page's, ends once that save has been posted (benchAfterPage).
ARM_FRAMES = """
const target = document.querySelector(%s);
window.benchFrames = [];
window.benchAfterPage = [];
const afterFrame = (name) => requestAnimationFrame(() => {
  const channel = new MessageChannel();
  channel.port1.onmessage = () => {
    window[name].push(performance.timeOrigin + performance.now());
    channel.port1.close();  // an open port that listens would stay behind
  };
  channel.port2.postMessage(null);
});
if (!target.benchArmed) {
  target.benchArmed = true;
  // Only the keys pressed (trusted events), not the edits the benchmark makes by script.
  window.addEventListener('input', (event) => event.isTrusted && event.target === target && afterFrame('benchFrames'),
                          true);
  target.addEventListener('input', (event) => event.isTrusted && afterFrame('benchAfterPage'));
}
target.focus();
return document.activeElement === target;
"""

FLOOR_INPUT = """
let input = document.getElementById('bench-floor');
if (!input) {
  input = document.createElement('input');
  input.id = 'bench-floor';
  input.style.cssText = 'position:fixed;left:0;bottom:0;width:120px;z-index:9';
  document.body.appendChild(input);
}
input.value = '';
return true;
"""

CLEAR_SEARCH = """
const box = document.querySelector('.search__input');
box.value = '';
box.dispatchEvent(new Event('input', { bubbles: true }));
await new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0)));
return document.querySelectorAll('.list__item').length;
"""

SELECT_FIRST = """
document.querySelector('.list__item').click();
await new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0)));
const area = document.querySelector('.field__textarea');
return area !== null;
"""

CLEAR_EDITOR = """
const area = document.querySelector('.field__textarea');
area.value = '';
area.dispatchEvent(new Event('input', { bubbles: true }));
return true;
"""

# Edits through the page's own path (input event → commit → save) at a steady pace; resolves when
# the last edit has been made.
EDIT_MANY = """
const area = document.querySelector('.field__textarea');
for (let i = %d; i < %d; i++) {
  area.value = 'edición ' + i;
  area.dispatchEvent(new Event('input', { bubbles: true }));
  await new Promise((done) => setTimeout(done, %d));
}
return area.value;
"""

# The save the page would send, posted and awaited one after the other.
POST_SAVES = """
const reply = JSON.parse(await window.webkit.messageHandlers.quillbox.postMessage(
  JSON.stringify({ op: 'load_snippets', args: {} })));
const text = JSON.stringify({ op: 'save_snippets', args: { store: reply.ok } });
for (let i = 0; i < %d; i++) {
  const answer = JSON.parse(await window.webkit.messageHandlers.quillbox.postMessage(text));
  if (!('ok' in answer)) throw new Error(answer.err);
}
return text.length;
"""


HIDE = """
await window.webkit.messageHandlers.quillbox.postMessage(JSON.stringify({ op: 'window.hide', args: {} }));
return true;
"""


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, max(0, round(p / 100 * len(ordered) + 0.5) - 1))]


def frames_after_keys(hook, keyboard, window, selector, text, gap):
    """Types `text` key by key into the element; returns, per key, milliseconds from the press to
    the end of the frame after its input event."""
    assert hook.eval(window, ARM_FRAMES % json.dumps(selector)), f"{selector} did not take the focus"
    times = []
    for i, char in enumerate(text):
        started = keyboard.tap(char)
        frame = wait_for(lambda: (hook.eval(window, f"return window.benchFrames[{i}] ?? null")),
                         f"the frame after key {i}", timeout=TIMEOUT, interval=0.002)
        times.append(frame - started * 1000)
        rest = started + gap - time.time()
        if rest > 0:
            time.sleep(rest)
    return times


class FileWatch:
    """Reads the store file each time it changes and notes when each typed prefix first shows."""

    def __init__(self, path):
        self.path = path
        self.last = None

    def wait_for_content(self, text, timeout=TIMEOUT):
        needle = json.dumps(text, ensure_ascii=False)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                stat = os.stat(self.path)
            except FileNotFoundError:
                stat = None
            key = stat and (stat.st_ino, stat.st_mtime_ns, stat.st_size)
            if key and key != self.last:
                self.last = key
                try:
                    data = self.path.read_text(encoding="utf-8")
                except (FileNotFoundError, UnicodeDecodeError):
                    data = ""
                if f'"content": {needle},' in data:
                    return time.time()
            time.sleep(0.0005)
        raise TimeoutError(f"the store never held {text!r}")


def editor_keys(hook, keyboard, store_path, text, gap):
    """Types into "Contenido" at the given pace; per key: press → frame, press → file holding the
    text so far. The file is watched for each prefix in turn, so a save dropped or out of order
    shows as a timeout."""
    assert hook.eval("main", ARM_FRAMES % json.dumps(".field__textarea"))
    watch = FileWatch(store_path)
    pressed = []
    on_disk = []
    for i, char in enumerate(text):
        pressed.append(keyboard.tap(char))
        wait_for(lambda: hook.eval("main", f"return window.benchFrames[{i}] ?? null"), "the frame",
                 timeout=TIMEOUT, interval=0.002)
        rest = pressed[-1] + gap - time.time()
        if rest > 0:
            time.sleep(rest)
    frames = hook.eval("main", "return window.benchFrames")
    keys_to_frame = [frames[i] - pressed[i] * 1000 for i in range(len(text))]
    wait_for(lambda: hook.eval("main", f"return window.benchAfterPage.length >= {len(text)}"), "the saves posted",
             timeout=TIMEOUT)
    sent = hook.eval("main", "return window.benchAfterPage")
    keys_to_sent = [sent[i] - pressed[i] * 1000 for i in range(len(text))]
    last_key = pressed[-1]
    # Saves are applied in the order sent, so the file ends holding every key only if none was
    # dropped or overtaken.
    done = watch.wait_for_content(text)
    backlog = (done - last_key) * 1000
    return keys_to_frame, keys_to_sent, backlog


def editor_keys_to_file(hook, keyboard, store_path, text, gap):
    """Press → store file holding the text so far, key by key (the next key waits for the file)."""
    watch = FileWatch(store_path)
    times = []
    for i, char in enumerate(text):
        started = keyboard.tap(char)
        times.append((watch.wait_for_content(text[: i + 1]) - started) * 1000)
        rest = started + gap - time.time()
        if rest > 0:
            time.sleep(rest)
    return times


def floor_write(path, data, count):
    """CPU and wall-clock seconds per write of the same bytes: temporary file, flush, rename,
    folder flush."""
    # Beside the store, not over it: Quillbox would take a store changed behind its back for one to
    # check before replacing it.
    path = path.with_name("floor.json")
    folder = os.open(path.parent, os.O_RDONLY | os.O_DIRECTORY)
    tmp = path.with_name(".floor.tmp")
    started = time.process_time()
    wall = time.monotonic()
    for _ in range(count):
        fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
        os.write(fd, data)
        os.fsync(fd)
        os.close(fd)
        os.rename(tmp, path)
        os.fsync(folder)
    spent = time.process_time() - started
    wall = time.monotonic() - wall
    os.close(folder)
    return spent / count, wall / count


# ------------------------------------------------------------------------------------------------

def settled_memory(table, app, what, count, memory_start, settle):
    """The tree's memory 3 s after the work, and again once it has been idle for `settle` seconds:
    the engines collect their garbage when they choose, so one sample may land on either side."""
    time.sleep(3)
    table.add(f"memory after {what}", count, pss_mib(app.process.pid), memory_start, "after start", unit="MiB")
    time.sleep(max(0.0, settle - 3))
    table.add(f"  idle {settle:g} s", count, pss_mib(app.process.pid), memory_start, "after start", unit="MiB")


def start_quillbox(desktop, program):
    # The control socket of the last run is still there, and the new one could not bind over it.
    (desktop.root / "hook.sock").unlink(missing_ok=True)
    started = time.monotonic()
    app = Quillbox(desktop, program)
    hook = HookClient.open(app.socket_path, timeout=TIMEOUT, running=lambda: app.process.poll() is None)
    wait_for(lambda: hook.eval("main", MAIN_READY), "the manager's list", timeout=TIMEOUT, interval=0.01)
    ready = (time.monotonic() - started) * 1000
    app.hook = hook
    return app, ready


def start_bare(desktop, command):
    started = time.monotonic()
    process = subprocess.Popen(command, env=desktop.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                               text=True, start_new_session=True)
    try:
        if process.stdout.readline().strip() != "ready":
            raise RuntimeError("the bare program ended before it was ready")
        return (time.monotonic() - started) * 1000
    finally:
        stop_tree(process)


def hotkey_fresh_list(args, count):
    """Median time to the fresh list, from bench/hotkey as it is."""
    done = subprocess.run([sys.executable, str(ROOT / "bench" / "hotkey" / "hotkey_bench.py"), "--quillbox",
                           args.quillbox, "--snippets", str(count), "--presses", str(args.presses), "--burst", "0"],
                          capture_output=True, text=True, timeout=900)
    medians, floor = [], None
    for line in done.stdout.splitlines():
        if "fresh list on screen" in line:
            medians.append(float(line.split("median")[1].split("ms")[0]))
        if "floor: X input path" in line:
            floor = float(line.split("median")[1].split("ms")[0])
    if not medians:
        raise RuntimeError("bench/hotkey printed no figure: " + done.stderr[-2000:])
    return medians[0], floor


class Table:
    def __init__(self):
        self.rows = []

    def add(self, figure, count, value, floor=None, floor_name="", unit="ms"):
        goal = GOALS.get((figure, count))
        ratio_goal = RATIO_GOALS.get(figure)
        self.rows.append((figure, count, value, floor, floor_name, unit, goal))
        ratio = f"{value / floor:6.2f}x" if floor else "       "
        goal_text = "" if goal is None else f"goal ≤ {goal:g} {unit}: {'met' if value <= goal else 'NOT met'}"
        if ratio_goal is not None and floor:
            goal_text = f"goal ≤ {ratio_goal:g}x: {'met' if value / floor <= ratio_goal else 'NOT met'}"
        floor_text = f"{floor:9.2f} {unit}  {floor_name}" if floor is not None else ""
        print(f"  {figure:<26} {value:9.2f} {unit}   {ratio}  floor {floor_text:<48} {goal_text}", flush=True)


def measure_size(args, count, table):
    print(f"\n== {count} snippets (load average {load_average()})", flush=True)
    store = realistic_store(count)
    store_text = json.dumps(store, indent=2, ensure_ascii=False)
    with desktop_session(prefix="quillbox-scale-") as desktop:
        desktop.store_path.parent.mkdir(parents=True, exist_ok=True)

        # Start-up, in turn with the two floors; the last Quillbox started stays for the rest.
        ready, blank, pages, app = [], [], [], None
        floor_store = desktop.root / "floor-store.json"
        floor_store.write_text(store_text, encoding="utf-8")
        # The scale figure waits for the manager only, so the floor's quick page counts as soon as it is there.
        pages_command = bare_command(args.bare, args.pages, floor_store, quick_ready="return true;")
        for run in range(args.runs):
            if app:
                app.stop()
            desktop.store_path.write_text(store_text, encoding="utf-8")
            blank.append(start_bare(desktop, bare_command(args.bare)))
            pages.append(start_bare(desktop, pages_command))
            app, took = start_quillbox(desktop, args.quillbox)
            ready.append(took)
        table.add("start-up", count, statistics.median(ready), statistics.median(blank), "bare blank windows")
        table.add("start-up, own pages floor", count, statistics.median(ready), statistics.median(pages),
                  "bare, same pages, store in memory")
        try:
            hook = app.hook
            time.sleep(2)  # let start-up work settle before the memory figure
            memory_start = pss_mib(app.process.pid)

            keyboard = Keyboard(desktop.env["DISPLAY"])
            hook.ok(op="show_manager")
            wait_for(lambda: hook.eval("main", "return document.hasFocus()"), "the manager's focus")

            # Search: letters that narrow the list step by step, then the list back whole.
            hook.eval("main", FLOOR_INPUT)
            floor_keys = frames_after_keys(hook, keyboard, "main", "#bench-floor", args.search * 2, args.gap)
            search_keys = []
            for _ in range(2):
                search_keys += frames_after_keys(hook, keyboard, "main", ".search__input", args.search, args.gap)
                hook.eval("main", CLEAR_SEARCH)
            floor_median = statistics.median(floor_keys)
            table.add("search key median", count, statistics.median(search_keys), floor_median, "plain input, same page")
            table.add("search key p95", count, percentile(search_keys, 95), percentile(floor_keys, 95),
                      "plain input, same page")

            # Editor: typing at a person's pace; every key is a save of the whole store.
            assert hook.eval("main", SELECT_FIRST), "no snippet to edit"
            hook.eval("main", CLEAR_EDITOR)
            typed = args.text[: args.editor_keys]
            editor, sent, backlog = editor_keys(hook, keyboard, desktop.store_path, typed, args.gap)
            table.add("editor key median", count, statistics.median(editor), floor_median, "plain input, same page")
            table.add("editor key p95", count, percentile(editor, 95), percentile(floor_keys, 95),
                      "plain input, same page")
            table.add("editor key to save sent", count, statistics.median(sent), floor_median,
                      "plain input, same page")
            table.add("backlog after last key", count, backlog, args.gap * 1000, "gap between keys")
            hook.eval("main", CLEAR_EDITOR)
            to_file = editor_keys_to_file(hook, keyboard, desktop.store_path, typed[:10], args.gap)
            data = desktop.store_path.read_bytes()
            floor_cpu, floor_wall = floor_write(desktop.store_path, data, args.saves)
            table.add("key to file median", count, statistics.median(to_file), floor_median + floor_wall * 1000,
                      "plain key → frame + plain write")
            keyboard.close()

            # UI-thread CPU for one save, beside a plain write of the same bytes.
            before = thread_cpu_seconds(app.process.pid, app.process.pid)
            hook.eval("main", POST_SAVES % args.saves)
            per_save = (thread_cpu_seconds(app.process.pid, app.process.pid) - before) / args.saves * 1000
            table.add("CPU per save", count, per_save, floor_cpu * 1000, "write+flush+rename, same bytes")

            # Memory: after 1,000 saves made through the editor, then after quick show/hide cycles.
            for done in range(0, args.memory_saves, 25):  # in rounds, each well inside the socket's timeout
                last = hook.eval("main", EDIT_MANY % (done, min(done + 25, args.memory_saves), args.memory_gap))
            FileWatch(desktop.store_path).wait_for_content(last)
            table.add("memory after start", count, memory_start, unit="MiB")
            settled_memory(table, app, f"{args.memory_saves} saves", count, memory_start, args.settle)
            focus = record_events(hook, "quick", "window.focus")
            quick = hook.xid("quick")
            shown = focused = 0
            for _ in range(args.cycles):
                hook.ok(op="toggle_quick")  # shown and focused; the page loads the store on the focus
                try:
                    wait_for(lambda: desktop.x.is_viewable(quick), "the quick window shown", timeout=10)
                    shown += 1
                    wait_for(lambda: focus().count(True) > focused, "the quick window's focus", timeout=5)
                    focused += 1
                except AssertionError:
                    pass  # a busy window manager may not show or focus it in time: counted below
                hook.eval("quick", HIDE)  # as Escape does
                wait_for(lambda: not desktop.x.is_viewable(quick), "the quick window hidden", timeout=TIMEOUT)
            settled_memory(table, app, f"{args.cycles} quick", count, memory_start, args.settle)
            print(f"  (of {args.cycles} quick cycles, {shown} showed the window and {focused} focused it and "
                  "loaded the store)")
        finally:
            app.stop()

    if args.presses:
        fresh, floor = hotkey_fresh_list(args, count)
        table.add("Ctrl+Space fresh list", count, fresh, floor, "X input path")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--quillbox", required=True, help="quillbox-testhook")
    parser.add_argument("--bare", required=True, help="quillbox_bench_bare_webkit")
    parser.add_argument("--pages", help="the built page files (default: web-dist beside the bare program's bin/)")
    parser.add_argument("--sizes", default="100,1000,10000")
    parser.add_argument("--runs", type=int, default=3, help="start-ups per size")
    parser.add_argument("--search", default="co ra", help="keys typed into the search box, twice")
    parser.add_argument("--text", default="hola que tal estamos todos bien por aqui",
                        help="keys typed into the editor")
    parser.add_argument("--editor-keys", type=int, default=40)
    parser.add_argument("--gap", type=float, default=0.1, help="seconds between key presses")
    parser.add_argument("--saves", type=int, default=30, help="saves for the CPU figure")
    parser.add_argument("--memory-saves", type=int, default=1000)
    parser.add_argument("--memory-gap", type=int, default=20, help="milliseconds between those edits")
    parser.add_argument("--cycles", type=int, default=300, help="quick show/hide cycles")
    parser.add_argument("--settle", type=float, default=20, help="seconds idle before the second memory figure")
    parser.add_argument("--presses", type=int, default=20, help="Ctrl+Space presses (0: skip)")
    args = parser.parse_args()
    args.pages = args.pages or default_pages(args.bare)

    print(f"Quillbox at scale; load average at start {load_average()} ({os.cpu_count()} CPUs)")
    table = Table()
    for count in (int(size) for size in args.sizes.split(",")):
        measure_size(args, count, table)
    print(f"\nload average at end {load_average()}")


if __name__ == "__main__":
    sys.exit(main())
