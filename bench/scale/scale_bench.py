#!/usr/bin/python3
"""How Quillbox holds up as the store grows, on both sides of the largest list the manager draws in
full, and at 1,000 and 10,000 snippets.

For each size it writes a store of realistic snippets (names of about 20 characters, contents of
about 200, some of several lines, some not ASCII), starts the test-only build on a private desktop
(tests/system/harness.py) and measures, each figure beside a floor taken in the same run:

  start-up        process start until the manager lists the store and has drawn a frame;
                  floors: the bare two-window WebKitGTK program with blank pages (the absolute
                  reference), and the same program showing Quillbox's built pages and answering
                  their load_snippets with the same store from memory (what the pages cost by
                  themselves), by the same probe; both as Quillbox runs, in WebKit's sandbox where
                  bubblewrap can make one (a sandboxed web process starts later), and the pages
                  floor once more in the other condition, printed but not judged; all in turn
  search key      XTest key presses into the manager's search box, on a fixed clock that never
                  waits for the page, until the frame after each: letters that narrow the list,
                  then as many Backspaces that widen it back, each direction with its median and
                  95th percentile; floor: the same keys into a plain input on the same page, which
                  nothing listens to
  editor key      the same for "Contenido" (every key commits and saves the whole store), at 8 keys
                  a second and at 1 a second: key press until its frame, until the page has posted
                  its save, and until the store file on disk holds it (first key, last key, median,
                  worst: a queue that grows shows in the last key); the file must end holding every
                  key, and must never go back to an older text
  CPU per save    the shell's CPU time for one save of the whole store made through the editor
                  (the page's own road: input, commit, the list posted to the shell), on the UI
                  thread that takes the call and the writer thread that writes it; floor: this
                  process writing the same bytes to a temporary file, flushing, renaming it over
                  the store and flushing the folder (whose wall-clock time, added to the plain
                  input's key → frame, is the floor of key → file); beside it, what the web
                  process spends on each such edit
  memory          PSS of the whole process tree 20 s after start, then after 300 show/hide cycles
                  of the quick window, and, from another fresh start, after 1,000 saves made
                  through the editor, each 3 s after the work and again after 20 s idle, against
                  its own start, per process as well (memory.py, which also runs on its own);
                  beside each its private dirty part, which other WebKit programs running on the
                  machine do not move
  idle CPU        CPU time of the whole process tree over two 60 s windows with both windows
                  hidden, one after the other: the first from 5 s after the hide (the engine tidies
                  up after a hide for about a minute), the second the tray at rest, which the goal
                  judges; floor: the bare two-window program showing the same pages, both its
                  windows hidden, over the same two windows
  Ctrl+Space      until the quick window shows the freshly loaded list (bench/hotkey, run as it is)
  slow disk       keys at 8 a second into "Contenido" at 1,000 snippets with every flush slowed by
                  100 ms (a FUSE file system, slow_disk.py): until the file holds the last key,
                  beside a plain frame and a plain write on the same file system
  big content     after the sizes: keys typed at the start of one snippet of 1, 4 and 60 MiB among a
                  hundred, until the frame after each and until the store file holds it, beside the
                  same keys into a plain input (big_content.py, which also runs on its own)

The machine's load average is printed at start and end and with each size: on a shared machine the
ratios to the floors mean more than the absolute figures.

The first two sizes are the two sides of the largest list the manager draws in full
(`fullListLimit`, which the page build writes to page-build.json): the largest full list and the
smallest windowed one. That limit is 100, the least Quillbox allows, because this benchmark found no size at which the
full list is the cheaper: at 150 rows drawn in full the search keys cost more than at 151 windowed.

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
import threading
import time
import uuid
from contextlib import contextmanager
from pathlib import Path
from types import SimpleNamespace

ROOT = Path(__file__).resolve().parents[2]
TIMEOUT = 120.0
sys.path.insert(0, str(ROOT / "tests" / "system"))
sys.path.insert(0, str(ROOT / "bench" / "startup"))
from harness import (NO_SANDBOX_NOTICE, HookClient, Quillbox, desktop_session, process_tree,  # noqa: E402
                     record_events, stop_tree, wait_for)
from startup_bench import MAIN_READY, bare_command, default_pages, engine_sandbox_works  # noqa: E402



def full_list_limit(pages):
    """The largest filtered list the manager draws in full, as the page build being measured has it."""
    return json.loads((Path(pages) / "page-build.json").read_text(encoding="utf-8"))["fullListLimit"]


SANDBOX = engine_sandbox_works()

# Goals, by figure and store size, in the figure's unit; and goals as a ratio to the figure's floor,
# at every size. Keyed by the figure's identifier, not its printed name, which carries arguments
# (the pace, the seconds idle): a goal holds whatever the run was asked for, and a goal whose figure
# the run did not measure is named at the end.
GOALS = {
    ("search_key_p95", 1000): 16, ("search_key_p95", 10000): 33,
    ("editor_key_fast_p95", 1000): 16, ("editor_key_fast_p95", 10000): 16,
    ("key_to_file_fast_max", 10000): 250,
    ("startup", 10000): 1000,
    ("hotkey_fresh_list", 10000): 100,
    ("idle_at_rest", 1000): 10, ("idle_at_rest", 10000): 10,
    # A big content (big_content.py), by its size.
    ("big_content_key_p95", "4 MiB"): 50,
}
RATIO_GOALS = {"startup_own_pages": 1.05,
               "memory_quick_idle": 1.2, "memory_quick_idle_private": 1.2,
               "memory_saves_idle": 1.2, "memory_saves_idle_private": 1.2}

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


def memory_mib(root_pid):
    """The tree's proportional set size, and its private dirty memory alone: what it wrote itself
    (heaps, the engines' caches). Pages of the engine's libraries are shared with every other
    WebKit program on the machine, and their share in the first figure moves as those start and
    end; so do clean private pages (a library page mapped by this program alone until another
    maps it, by ~45 MiB between runs here); the second figure moves with neither."""
    pss = private = 0
    for pid, _ in process_tree(root_pid):
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        pss += int(line.split()[1])
                    elif line.startswith("Private_Dirty:"):
                        private += int(line.split()[1])
        except OSError:
            pass
    return pss / 1024, private / 1024


def tree_cpu_seconds(root_pid):
    """CPU time (user and system) of `root_pid` and every process it started, threads included."""
    total = 0
    for pid, _ in process_tree(root_pid):
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except FileNotFoundError:
            continue
        total += int(fields[11]) + int(fields[12])
    return total / os.sysconf("SC_CLK_TCK")


def tree_run_ns(root_pid):
    """Run time of every thread of the tree, by thread id, in nanoseconds. The clock ticks of
    /proc/PID/stat are 10 ms, as much as the whole idle goal."""
    run = {}
    for pid, _ in process_tree(root_pid):
        try:
            tids = os.listdir(f"/proc/{pid}/task")
        except FileNotFoundError:
            continue
        for tid in tids:
            try:
                with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                    run[int(tid)] = int(f.read().split()[0])
            except FileNotFoundError:
                pass  # ended while we looked
    return run


def idle_cpu_ms(root_pid, seconds):
    """CPU of the tree over `seconds`. Threads are read every quarter second, from outside the
    tree, so that one that ends inside them (the engine's collector helpers do) still counts."""
    before = tree_run_ns(root_pid)
    last = dict(before)
    end = time.monotonic() + seconds
    while (left := end - time.monotonic()) > 0:
        time.sleep(min(0.25, left))
        last.update(tree_run_ns(root_pid))
    return sum(ns - before.get(tid, 0) for tid, ns in last.items()) / 1e6


def thread_run_ns(pid, tid):
    """A thread's run time in nanoseconds (finer than the 10 ms ticks of its stat)."""
    with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
        return int(f.read().split()[0])


def writer_run_ns(pid, name="quillbox-saves"):
    """The run time of the shell's save writer (native/shell/save_writer.cpp); 0 before it starts."""
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/comm") as f:
                if f.read().strip() == name:
                    return thread_run_ns(pid, tid)
        except FileNotFoundError:
            pass
    return 0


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
        """Presses and lets go of the key for a lower-case letter, a digit, a space or "\b"
        (Backspace); returns the wall-clock time just before the press."""
        name = {" ": "space", "\b": "BackSpace"}.get(char, char)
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


HIDE = json.dumps({"op": "window.hide", "args": {}})


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, max(0, round(p / 100 * len(ordered) + 0.5) - 1))]


def on_clock(keyboard, keys, gap):
    """Presses `keys` one every `gap` seconds, whatever the page is doing; returns when each was
    pressed (wall-clock seconds)."""
    pressed = []
    start = time.time()
    for i, char in enumerate(keys):
        rest = start + i * gap - time.time()
        if rest > 0:
            time.sleep(rest)
        pressed.append(keyboard.tap(char))
    return pressed


def frames_after_keys(hook, keyboard, window, selector, keys, gap):
    """Presses `keys` into the element on a fixed clock; returns, per key, milliseconds from the
    press to the end of the frame after its input event."""
    assert hook.eval(window, ARM_FRAMES % json.dumps(selector)), f"{selector} did not take the focus"
    pressed = on_clock(keyboard, keys, gap)
    wait_for(lambda: hook.eval(window, f"return window.benchFrames.length >= {len(keys)}"), "the frames after the keys",
             timeout=TIMEOUT, interval=0.01)
    frames = hook.eval(window, "return window.benchFrames")
    return [frames[i] - pressed[i] * 1000 for i in range(len(keys))]


class FileWatch:
    """Watches the store file from a thread of its own and notes when it first held each value of
    the first snippet's content (the one the benchmark edits)."""

    def __init__(self, path):
        self.path = path
        self.seen = []  # (wall-clock seconds, content), in the order the file held them
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def first_content(self):
        try:
            data = self.path.read_text(encoding="utf-8")
        except (FileNotFoundError, UnicodeDecodeError):
            return None
        at = data.find('"content": ')
        if at < 0:
            return None
        try:
            return json.JSONDecoder().raw_decode(data, at + len('"content": '))[0]
        except ValueError:
            return None

    def run(self):
        last = None
        while not self.stopping.is_set():
            try:
                stat = os.stat(self.path)
                key = (stat.st_ino, stat.st_mtime_ns, stat.st_size)
            except FileNotFoundError:
                key = None
            if key and key != last:
                last = key
                content = self.first_content()
                if content is not None and (not self.seen or self.seen[-1][1] != content):
                    self.seen.append((time.time(), content))
            time.sleep(0.0005)

    def wait_for(self, text, timeout=TIMEOUT):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if any(content == text for _, content in self.seen):
                return
            time.sleep(0.005)
        raise TimeoutError(f"the store never held {text!r}")

    def held_since(self, prefix):
        """When the file first held a content that begins with `prefix`: the key that typed it,
        or a later one, since a state between two writes can pass unseen."""
        return next((when for when, content in self.seen if content.startswith(prefix)), None)

    def in_order(self, text):
        """Whether, from the cleared content on, the file held ever longer beginnings of `text`:
        no save overtook a later one."""
        typed = [content for _, content in self.seen if text.startswith(content)]
        return all(len(a) < len(b) for a, b in zip(typed, typed[1:]))

    def stop(self):
        self.stopping.set()
        self.thread.join()


def editor_keys(hook, keyboard, store_path, text, gap):
    """Types into "Contenido" on a fixed clock; per key: press → frame, press → the page has posted
    its save, press → the store file holding it. The file must end holding every key, in order."""
    assert hook.eval("main", ARM_FRAMES % json.dumps(".field__textarea"))
    watch = FileWatch(store_path)
    try:
        pressed = on_clock(keyboard, text, gap)
        wait_for(lambda: hook.eval("main", f"return window.benchAfterPage.length >= {len(text)}"),
                 "the saves posted", timeout=TIMEOUT)
        frames = hook.eval("main", "return window.benchFrames")
        sent = hook.eval("main", "return window.benchAfterPage")
        watch.wait_for(text)
    finally:
        watch.stop()
    if not watch.in_order(text):
        raise AssertionError("the store file went back to an older text: a save overtook a later one: "
                             + repr([content for _, content in watch.seen]))
    to_frame = [frames[i] - pressed[i] * 1000 for i in range(len(text))]
    to_sent = [sent[i] - pressed[i] * 1000 for i in range(len(text))]
    to_file = [(watch.held_since(text[: i + 1]) - pressed[i]) * 1000 for i in range(len(text))]
    return to_frame, to_sent, to_file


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


@contextmanager
def running_quillbox(desktop, program):
    """start_quillbox as a context: (the program, its start-up in ms), stopped at the end."""
    app, ready = start_quillbox(desktop, program)
    try:
        yield app, ready
    finally:
        app.stop()


@contextmanager
def keyboard_on_manager(app, desktop):
    """A keyboard on the desktop once the manager is shown and has the focus, where every key figure
    begins; closed at the end."""
    keyboard = Keyboard(desktop.env["DISPLAY"])
    try:
        app.hook.ok(op="show_manager")
        wait_for(lambda: app.hook.eval("main", "return document.hasFocus()"), "the manager's focus")
        yield keyboard
    finally:
        keyboard.close()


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


def idle_windows_ms(root_pid, seconds, settle):
    """CPU of the tree over two windows of `seconds`, one after the other, the first `settle`
    seconds after the hide."""
    time.sleep(settle)
    return [idle_cpu_ms(root_pid, seconds) for _ in range(2)]


def bare_idle_ms(desktop, command, seconds, settle):
    """idle_windows_ms of the bare two-window program with both its windows hidden."""
    process = subprocess.Popen(command + ["--hide", "yes"], env=desktop.env, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True, start_new_session=True)
    try:
        if process.stdout.readline().strip() != "ready":
            raise RuntimeError("the bare program ended before it was ready")
        return idle_windows_ms(process.pid, seconds, settle)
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

    def add(self, figure, label, count, value, floor=None, floor_name="", unit="ms"):
        """One figure: `figure` is its identifier (what goals are keyed by), `label` what is printed."""
        goal = GOALS.get((figure, count))
        ratio_goal = RATIO_GOALS.get(figure)
        self.rows.append((figure, count, value, floor))
        ratio = f"{value / floor:6.2f}x" if floor else "       "
        goal_text = "" if goal is None else f"goal ≤ {goal:g} {unit}: {'met' if value <= goal else 'NOT met'}"
        if ratio_goal is not None and floor:
            goal_text = f"goal ≤ {ratio_goal:g}x: {'met' if value / floor <= ratio_goal else 'NOT met'}"
        floor_text = f"{floor:9.2f} {unit}  {floor_name}" if floor is not None else ""
        print(f"  {label:<34} {value:9.2f} {unit}   {ratio}  floor {floor_text:<48} {goal_text}", flush=True)

    def unjudged(self, sizes):
        """The goals of the sizes measured whose figure this run did not produce."""
        reported = {(figure, count) for figure, count, _, _ in self.rows}
        missing = [(figure, count) for figure, count in GOALS if count in sizes and (figure, count) not in reported]
        missing += [(figure, count) for figure in RATIO_GOALS for count in sizes
                    if (figure, count) not in reported]
        return sorted(missing, key=lambda item: (item[1], item[0]))


# ------------------------------------------------------------------------------------------------
# The figures, one function each, in the order a size measures them

def startup_figures(args, desktop, count, store_text, pages_command, table):
    """Start-up, in turn with its floors; returns the last Quillbox started, which stays for the rest.

    Quillbox runs its pages in WebKit's sandbox wherever bubblewrap can make one, and a sandboxed
    web process takes longer to start (its launcher, the bus proxy). The floors a goal judges run
    as Quillbox did: in the sandbox when it said nothing of running without it. The pages floor in
    the other condition is printed beside them and judges nothing."""
    own = ["--sandbox", "yes"] if SANDBOX else []
    floors = {"blank": bare_command(args.bare) + own, "pages": pages_command + own}
    if SANDBOX:
        floors["other"] = pages_command
    arms = [*floors, "quillbox"]
    took = {arm: [] for arm in arms}
    app, unsandboxed = None, []
    for round_number in range(args.runs):
        # Each arm first, in between and last about as often (a start that follows another's end
        # shares the machine with its tidying up); the last round ends with Quillbox, which stays.
        turn = 0 if round_number == args.runs - 1 else round_number % len(arms)
        for arm in arms[turn:] + arms[:turn]:
            if app:
                app.stop()
                app = None
            if arm == "quillbox":
                desktop.store_path.write_text(store_text, encoding="utf-8")
                app, ms = start_quillbox(desktop, args.quillbox)
                unsandboxed.append(NO_SANDBOX_NOTICE in app.stderr(raw=True))
            else:
                ms = start_bare(desktop, floors[arm])
            took[arm].append(ms)
    ready, blank, pages, other = took["quillbox"], took["blank"], took["pages"], took.get("other")
    if any(unsandboxed) and SANDBOX:
        raise RuntimeError("Quillbox ran its pages without WebKit's sandbox where this benchmark found one: "
                           "its floors would not be like it")
    condition = "in WebKit's sandbox, as Quillbox" if SANDBOX else "no sandbox, as Quillbox"
    median = statistics.median(ready)
    print(f"  (start-up: {args.runs} each, in turn, in a changing order; Quillbox ran its pages "
          f"{'in' if SANDBOX else 'without'} WebKit's sandbox, and so do the floors judged)")
    table.add("startup", "start-up", count, median, statistics.median(blank), f"bare blank windows, {condition}")
    table.add("startup_own_pages", "start-up, own pages floor", count, median, statistics.median(pages),
              f"bare, same pages, store in memory, {condition}")
    if other:
        table.add("startup_own_pages_unsandboxed", "start-up, own pages floor", count, median,
                  statistics.median(other), "the same without the sandbox (unlike Quillbox: not judged)")
    # Each round's starts follow one another, so a change in the machine's load moves both alike.
    paired = sorted(q / p for q, p in zip(ready, pages))
    print(f"  (Quillbox / same-pages floor round by round: median {statistics.median(paired):.2f}x, "
          f"from {paired[0]:.2f}x to {paired[-1]:.2f}x)")
    return app


def plain_key_floor(hook, keyboard, args):
    """The search keys into a plain input of the page, which nothing listens to: (median, p95)."""
    hook.eval("main", FLOOR_INPUT)
    keys = args.search + "\b" * len(args.search)
    floor_keys = frames_after_keys(hook, keyboard, "main", "#bench-floor", keys * args.rounds, args.gap)
    return statistics.median(floor_keys), percentile(floor_keys, 95)


def search_figures(hook, keyboard, args, count, floor, table):
    """Letters that narrow the list step by step, then Backspaces that widen it back whole."""
    keys = args.search + "\b" * len(args.search)
    narrowing, widening = [], []
    for _ in range(args.rounds):
        times = frames_after_keys(hook, keyboard, "main", ".search__input", keys, args.gap)
        narrowing += times[: len(args.search)]
        widening += times[len(args.search):]
        hook.eval("main", CLEAR_SEARCH)
    floor_median, floor_p95 = floor
    plain = "plain input, same page"
    table.add("search_key_p95", "search key p95", count, percentile(narrowing + widening, 95), floor_p95, plain)
    table.add("search_narrowing_median", "  narrowing median", count, statistics.median(narrowing), floor_median,
              plain)
    table.add("search_narrowing_p95", "  narrowing p95", count, percentile(narrowing, 95), floor_p95, plain)
    table.add("search_widening_median", "  widening median", count, statistics.median(widening), floor_median, plain)
    table.add("search_widening_p95", "  widening p95", count, percentile(widening, 95), floor_p95, plain)


def editor_figures(hook, keyboard, desktop, args, count, floor, write_floor, table):
    """Keys into "Contenido" on a fixed clock, every one a save of the whole store: fast (8 a second)
    and slowly. Key → file's floor: a plain key's frame plus a plain write of the store."""
    floor_median, floor_p95 = floor
    file_floor = floor_median + write_floor[1] * 1000
    plain, written = "plain input, same page", "plain frame + plain write"
    for pace, name, gap, typed in (("8/s", "fast", 1 / 8, args.text[: args.editor_keys]),
                                   ("1/s", "slow", 1.0, args.text[: args.slow_keys])):
        hook.eval("main", CLEAR_EDITOR)
        time.sleep(0.5)
        frame, sent, to_file = editor_keys(hook, keyboard, desktop.store_path, typed, gap)
        table.add(f"editor_key_{name}_p95", f"editor key {pace} p95", count, percentile(frame, 95), floor_p95, plain)
        table.add(f"editor_key_{name}_median", f"  {pace} median", count, statistics.median(frame), floor_median,
                  plain)
        table.add(f"key_to_save_sent_{name}", f"  {pace} key to save sent", count, statistics.median(sent),
                  floor_median, plain)
        table.add(f"key_to_file_{name}_max", f"key to file {pace} max", count, max(to_file), file_floor, written)
        table.add(f"key_to_file_{name}_first", f"  {pace} first key", count, to_file[0], file_floor, written)
        table.add(f"key_to_file_{name}_last", f"  {pace} last key", count, to_file[-1], file_floor, written)
        table.add(f"key_to_file_{name}_median", f"  {pace} median", count, statistics.median(to_file), file_floor,
                  written)


def cpu_per_save_figures(app, hook, desktop, args, count, write_floor, table):
    """The CPU one save made through the editor costs the shell, on the UI thread that takes the
    page's call and on the writer thread that writes the store, beside a plain write of the same
    bytes; and the web process's CPU for each such edit."""
    pid = app.process.pid
    webs = [web for web, name in process_tree(pid) if name and name.startswith("WebKitWebProc")]
    ui_before, writer_before = thread_run_ns(pid, pid), writer_run_ns(pid)
    web_before = sum(tree_cpu_seconds(web) for web in webs)
    watch = FileWatch(desktop.store_path)
    try:
        watch.wait_for(hook.eval("main", EDIT_MANY % (5000, 5000 + args.saves, 60)))
    finally:
        watch.stop()
    ui = (thread_run_ns(pid, pid) - ui_before) / args.saves / 1e6
    writer = (writer_run_ns(pid) - writer_before) / args.saves / 1e6
    web = (sum(tree_cpu_seconds(each) for each in webs) - web_before) / args.saves * 1000
    floor = write_floor[0] * 1000
    table.add("cpu_per_save", "CPU per save", count, ui + writer, floor, "write+flush+rename, same bytes")
    table.add("cpu_per_save_ui", "  UI thread", count, ui, floor, "write+flush+rename, same bytes")
    table.add("cpu_per_save_writer", "  writer thread", count, writer, floor, "write+flush+rename, same bytes")
    table.add("cpu_per_edit_web", "  web process, per edit", count, web)


def idle_figures(app, hook, desktop, args, count, pages_command, table):
    """Idle in the tray: both windows hidden, beside the bare two-window program hidden."""
    hook.bridge("main", HIDE)
    wait_for(lambda: not desktop.x.is_viewable(hook.xid("main")), "the manager hidden", timeout=TIMEOUT)
    idle = idle_windows_ms(app.process.pid, args.idle, args.idle_settle)
    floor = bare_idle_ms(desktop, pages_command, args.idle, args.idle_settle)
    table.add("idle_after_hide", f"idle CPU, {args.idle:g} s after hide", count, idle[0], floor[0],
              "bare two windows, hidden")
    table.add("idle_at_rest", f"idle CPU, {args.idle:g} s at rest", count, idle[1], floor[1], "the same, next window")
    print(f"  (the first window from {args.idle_settle:g} s after the hide, the next right after it; "
          "both programs)")


def memory_figures(args, count, store_text, table):
    """Memory after quick cycles and after saves, each from a fresh start (memory.py): the saves'
    growth must not show in the quick figure, nor the other way round."""
    import memory
    scenes = [name for name, wanted in (("quick", args.cycles), ("saves", args.memory_saves)) if wanted]
    if not scenes:
        return
    options = SimpleNamespace(quillbox=args.quillbox, scenes=scenes, cycles=args.cycles, saves=args.memory_saves,
                              gap=args.memory_gap, settle=args.settle, later=0, checkpoints=[], smaps=False,
                              stderr=None)
    memory.table_rows(table, count, memory.measure(options, store_text), args.settle)


def hotkey_figure(args, count, table):
    fresh, floor = hotkey_fresh_list(args, count)
    table.add("hotkey_fresh_list", "Ctrl+Space fresh list", count, fresh, floor, "X input path")


def measure_size(args, count, table):
    print(f"\n== {count} snippets (load average {load_average()})", flush=True)
    store_text = json.dumps(realistic_store(count), indent=2, ensure_ascii=False)
    with desktop_session(prefix="quillbox-scale-") as desktop:
        desktop.store_path.parent.mkdir(parents=True, exist_ok=True)
        floor_store = desktop.root / "floor-store.json"
        floor_store.write_text(store_text, encoding="utf-8")
        # The scale figure waits for the manager only, so the floor's quick page counts as soon as it is there.
        pages_command = bare_command(args.bare, args.pages, floor_store, quick_ready="return true;")
        app = startup_figures(args, desktop, count, store_text, pages_command, table)
        try:
            hook = app.hook
            with keyboard_on_manager(app, desktop) as keyboard:
                floor = plain_key_floor(hook, keyboard, args)
                search_figures(hook, keyboard, args, count, floor, table)
                assert hook.eval("main", SELECT_FIRST), "no snippet to edit"
                write_floor = floor_write(desktop.store_path, desktop.store_path.read_bytes(), args.saves)
                editor_figures(hook, keyboard, desktop, args, count, floor, write_floor, table)

            cpu_per_save_figures(app, hook, desktop, args, count, write_floor, table)
            if args.idle:
                idle_figures(app, hook, desktop, args, count, pages_command, table)
        finally:
            app.stop()
    memory_figures(args, count, store_text, table)
    if args.presses:
        hotkey_figure(args, count, table)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--quillbox", required=True, help="quillbox-testhook")
    parser.add_argument("--bare", required=True, help="quillbox_bench_bare_webkit")
    parser.add_argument("--pages", help="the built page files (default: web-dist beside the bare program's bin/)")
    parser.add_argument("--sizes", help="store sizes (default: both sides of the largest list the page build draws in "
                                         "full, 1000, 10000)")
    parser.add_argument("--runs", type=int, default=9,
                        help="start-ups per size, each floor in turn (the median of five moved by 5 %% between runs)")
    parser.add_argument("--search", default="co ra", help="keys typed into the search box, then as many Backspaces")
    parser.add_argument("--rounds", type=int, default=3, help="rounds of those search keys")
    parser.add_argument("--text", default="hola que tal estamos todos bien por aqui",
                        help="keys typed into the editor")
    parser.add_argument("--editor-keys", type=int, default=40, help="keys typed at 8 a second")
    parser.add_argument("--slow-keys", type=int, default=8, help="keys typed at 1 a second")
    parser.add_argument("--gap", type=float, default=0.15, help="seconds between search keys")
    parser.add_argument("--saves", type=int, default=30, help="saves for the CPU figure")
    parser.add_argument("--memory-saves", type=int, default=1000)
    parser.add_argument("--memory-gap", type=int, default=20, help="milliseconds between those edits")
    parser.add_argument("--cycles", type=int, default=300, help="quick show/hide cycles")
    parser.add_argument("--settle", type=float, default=20, help="seconds idle before the second memory figure")
    parser.add_argument("--presses", type=int, default=20, help="Ctrl+Space presses (0: skip)")
    parser.add_argument("--idle", type=float, default=60, help="seconds of idle CPU with both windows hidden (0: skip)")
    parser.add_argument("--idle-settle", type=float, default=5,
                        help="seconds hidden before the first window; the engine's tidying after a hide lasts "
                             "about a minute, so the second window is the tray at rest")
    import big_content  # these build on this file
    import slow_disk
    big_content.add_arguments(parser)
    slow_disk.add_arguments(parser)
    args = parser.parse_args()
    args.pages = args.pages or default_pages(args.bare)
    args.coarse_fs = slow_disk.default_coarse_fs(args)
    if args.sizes is None:
        limit = full_list_limit(args.pages)
        args.sizes = f"{limit},{limit + 1},1000,10000"
    sizes = [int(size) for size in args.sizes.split(",")]

    print(f"Quillbox at scale; load average at start {load_average()} ({os.cpu_count()} CPUs)")
    table = Table()
    for count in sizes:
        measure_size(args, count, table)
    for mib in (int(size) for size in args.big_contents.split(",") if size):
        big_content.big_content_figures(args, mib, table)
    if args.slow_fsync_ms:
        slow_disk.slow_disk_figures(args, table)
    for figure, count in table.unjudged(sizes):
        print(f"  goal of {figure} at {count} snippets not judged: this run did not measure it")
    print(f"\nload average at end {load_average()}")


if __name__ == "__main__":
    sys.exit(main())
