"""Quillbox on a private desktop: what the system tests, the benchmarks and the screenshot script
share.

  desktop_session()  a fresh Xvfb display (a free number at random), openbox and a private
            session D-Bus, plus an own HOME and XDG_DATA_HOME, as a context manager that yields a
            Desktop and takes it all down afterwards. `desktop.env` is the environment to run
            programs in, `desktop.home_env(name)` the same with another home of its own,
            `desktop.x` reads X window state (xprop, xwininfo, xdotool), types on the keyboard,
            reads the clipboard and closes windows politely; `desktop.own_clipboard(text)` puts
            text there from another program; `desktop.install_url_handler()` records the addresses
            opened. For a compositor's desktop: `use_xwayland(compositor, what)` points DISPLAY at
            the XWayland it started, `stop_with_descendants()` also ends what its programs started.
  Quillbox  quillbox-testhook (or another build) started on a desktop; `connect()` waits until both
            pages have rendered, and `.hook` is then the client of its control socket;
            `Quillbox.started(desktop)` is one connected, or stopped again if it does not get there.
  HookClient  that control socket: one JSON line each way (eval, toggle_quick, show_manager, state,
            display, xid, ping, bridge: page messages handed to the shell as a transport hands them
            in); `HookClient.open(path)` waits until it listens. Its toggle_quick
            and show_manager calls of one action come at least 0.15 s apart, as presses do.
  record_events(hook, window, name)  records the payloads of one bridge event in a page.
  ServiceLines(process, name)  a stand-in service's report lines, read on a thread of their own.
  process_tree(pid), web_processes(pid), pss_kib(pids), stop_tree(process)  the program with the
            WebKit processes it started, for the kill tests and the memory figures.
Binaries named by the environment (QUILLBOX_BIN, QUILLBOX_TESTHOOK_BIN, QUILLBOX_CLOSE_WINDOW_BIN)
come from CTest. Every desktop has its own display, bus and home, and an environment made afresh,
so the caller's DISPLAY, WAYLAND_DISPLAY, XAUTHORITY and session bus never reach it: tests run in
parallel, beside other X servers, compositors and buses. A helper program (Xvfb, dbus-daemon,
openbox) that ends while the desktop starts fails it with its own output.
"""


import json
import os
import queue
import random
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
from contextlib import contextmanager
from pathlib import Path

TIMEOUT = 20.0

# Where bubblewrap cannot make namespaces (inside many containers), Quillbox runs its pages without
# WebKit's sandbox and says so in this one line at every start. What the program said reaches the
# tests without it (`Quillbox.stderr()`, `without_sandbox_notice`), so that they read the same on
# either kind of machine; test_sandbox.py reads it raw and checks it.
NO_SANDBOX_NOTICE = "Quillbox: las páginas se ejecutan sin el aislamiento de WebKit ("


def without_sandbox_notice(text):
    return "".join(line for line in text.splitlines(keepends=True) if not line.startswith(NO_SANDBOX_NOTICE))


# WebKitGTK 2.52's sandboxed web process (Debian 13) may say this as it ends with the program, when
# its bus proxy went first; GLib puts an empty line before it.
WEB_PROCESS_EXIT_WARNING = re.compile(
    r"\n?\(process:\d+\): GLib-GIO-WARNING \*\*: [\d:.]+: Error releasing name "
    r"[\w.]+\.Sandboxed\.WebProcess-[\w-]+: The connection is closed\n")


DISPLAY_TRIES = 20
# X display numbers picked from: above those desktops and remote sessions number from, below the
# largest a local socket name takes.
DISPLAY_RANGE = (100, 30000)


def random_free_display():
    """A display number whose lock file and socket are not there."""
    while True:
        number = random.randrange(*DISPLAY_RANGE)
        if not os.path.exists(f"/tmp/.X{number}-lock") and not os.path.exists(f"/tmp/.X11-unix/X{number}"):
            return number


def display_was_taken(log):
    """Whether an X server that ended at start said its display number was in use."""
    return "already active" in log or "Cannot establish any listening sockets" in log


def binary(name):
    path = os.environ.get(name)
    if not path or not os.access(path, os.X_OK):
        raise AssertionError(f"{name} does not name an executable (run the tests through CTest)")
    return path


def wait_for(condition, what, timeout=TIMEOUT, interval=0.05):
    """Polls `condition` until it returns a true value, which it returns."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(interval)


def process_tree(root):
    """(pid, name) of `root` and everything it started, directly or further down; root first."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue  # ended while we looked
        # The name sits in parentheses and may itself hold spaces or parentheses.
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        parent = int(stat[stat.rindex(")") + 2:].split()[1])
        children.setdefault(parent, []).append((int(entry), name))
    tree, pending = [], [(root, None)]
    while pending:
        pid, name = pending.pop()
        tree.append((pid, name))
        pending.extend(children.get(pid, []))
    return tree


def web_processes(root):
    """Pids of the WebKit web processes `root` started."""
    return [pid for pid, name in process_tree(root)[1:] if name.startswith("WebKitWebProces")]


def smaps_rollup(pid):
    """The fields of a process's /proc/PID/smaps_rollup in KiB ({"Pss": ..., "Private_Dirty": ...}),
    or None for one that ended meanwhile or a kernel thread's empty rollup."""
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            return {line.split(":")[0]: int(line.split()[1]) for line in f if line[0].isupper()}
    except (OSError, ValueError, IndexError):
        return None


def pss_kib(pids):
    """Summed proportional set size of the processes that are still there."""
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                total += next((int(line.split()[1]) for line in f if line.startswith("Pss:")), 0)
        except OSError:
            pass
    return total


def stop_tree(process):
    """Ends the program and whatever it started (WebKit's web and network processes)."""
    others = [pid for pid, _ in process_tree(process.pid)[1:]]
    process.terminate()
    try:
        process.wait(5)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
    for pid in others:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


class XState:
    """Reads window state from the X server the way a desktop would see it."""

    def __init__(self, env):
        self.env = env

    def run(self, *args, check=True):
        done = subprocess.run(args, env=self.env, capture_output=True, text=True, timeout=TIMEOUT)
        if check and done.returncode != 0:
            raise AssertionError(f"{args[0]} failed: {done.stderr.strip()}")
        return done.stdout

    def property(self, window, name):
        """The property's value text, or None when the window doesn't have it."""
        out = self.run("xprop", "-id", str(window), name, check=False)
        if "=" not in out:
            return None
        return out.split("=", 1)[1].strip()

    def wm_states(self, window):
        value = self.property(window, "_NET_WM_STATE")
        return set() if not value else {state.strip() for state in value.split(",")}

    def is_viewable(self, window):
        # xwininfo also reads the window manager's frame, which may vanish mid-query while the window
        # is being unmapped: ask again then.
        for _ in range(5):
            out = self.run("xwininfo", "-id", str(window), check=False)
            if "Map State:" in out:
                return "Map State: IsViewable" in out
            time.sleep(0.05)
        return "Map State: IsViewable" in self.run("xwininfo", "-id", str(window))

    def active_window(self):
        value = self.run("xprop", "-root", "_NET_ACTIVE_WINDOW")
        return int(value.rsplit("#", 1)[1].split(",")[0], 16) if "#" in value else 0

    def title(self, window):
        value = self.property(window, "_NET_WM_NAME")
        return json.loads(value) if value else None

    def geometry(self, window):
        """Top-left corner in root coordinates, and size."""
        out = self.run("xdotool", "getwindowgeometry", "--shell", str(window))
        values = dict(line.split("=", 1) for line in out.split())
        return (int(values["X"]), int(values["Y"])), (int(values["WIDTH"]), int(values["HEIGHT"]))

    def close(self, window, direct=False):
        """Asks politely, through the window manager (or the client itself when direct)."""
        args = [binary("QUILLBOX_CLOSE_WINDOW_BIN")] + (["--direct"] if direct else []) + [str(window)]
        self.run(*args)

    def type(self, text, delay=40):
        """Types `text` on the keyboard into the focused window. xdotool types a line feed as a key
        the web view ignores, so each line break is a press of Return. Returns before the keys have
        reached a web page: wait for their effect."""
        for number, line in enumerate(text.split("\n")):
            if number:
                self.run("xdotool", "key", "Return")
            if line:
                self.run("xdotool", "type", "--delay", str(delay), line)

    def clipboard(self):
        return self.run("xclip", "-selection", "clipboard", "-o")


def home_variables(home, data_home):
    home = Path(home)
    return {"HOME": str(home), "XDG_DATA_HOME": str(data_home), "XDG_CONFIG_HOME": str(home / ".config"),
            "XDG_CACHE_HOME": str(home / ".cache")}


def store_path_in(data_home):
    return Path(data_home) / "Quillbox" / "v2" / "snippets.json"


# The desktop's session bus: only what a test puts in its service folder can be started on it, never
# a service the machine has installed (a portal there would answer a test about having none). The
# accessibility bus is there from the start, as on every desktop.
SESSION_BUS = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <servicedir>{services}</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
  <limit name="max_incoming_bytes">1000000000</limit>
  <limit name="max_outgoing_bytes">1000000000</limit>
  <limit name="max_message_size">1000000000</limit>
  <limit name="service_start_timeout">120000</limit>
  <limit name="auth_timeout">240000</limit>
  <limit name="pending_fd_timeout">150000</limit>
  <limit name="max_completed_connections">100000</limit>
  <limit name="max_incomplete_connections">10000</limit>
  <limit name="max_connections_per_user">100000</limit>
  <limit name="max_pending_service_starts">10000</limit>
  <limit name="max_names_per_connection">50000</limit>
  <limit name="max_match_rules_per_connection">50000</limit>
  <limit name="max_replies_per_connection">50000</limit>
</busconfig>
"""

INSTALLED_SERVICES = Path("/usr/share/dbus-1/services")
DESKTOP_SERVICES = ("org.a11y.Bus",)


class Desktop:
    def __init__(self, root, screen="1280x1024x24"):
        self.root = Path(root)
        self.screen = screen
        self.home = self.root / "home"
        self.data_home = self.root / "data"
        self.home.mkdir()
        self.data_home.mkdir()
        self.processes = []
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "XDG_RUNTIME_DIR": str(self.root),
            "LANG": "C.UTF-8",
            "NO_AT_BRIDGE": "1",  # no accessibility bus to start in every program
            **home_variables(self.home, self.data_home),
        }
        # Sanitizer settings reach the program under test.
        self.env.update({k: v for k, v in os.environ.items() if k.split("_", 1)[0] in ("ASAN", "LSAN", "UBSAN")})
        self.x = XState(self.env)

    @property
    def store_path(self):
        """Where Quillbox keeps its snippets in this home; write it before start-up to seed a store."""
        return store_path_in(self.data_home)

    def home_env(self, name):
        """The desktop's environment with a home of its own under the desktop's folder, made on first
        use and kept for the next call with the same name (so a store seeded there stays)."""
        home = self.root / name
        home.mkdir(exist_ok=True)
        return dict(self.env, **home_variables(home, home / "data"))

    def install_url_handler(self):
        """Makes a small script the default handler of http, https, mailto and tel addresses; returns
        the file where it writes each address it is asked to open, one a line."""
        opened = self.root / "opened-urls"
        applications = self.data_home / "applications"
        applications.mkdir(parents=True, exist_ok=True)
        recorder = self.root / "record-url"
        recorder.write_text(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{opened}"\n')
        recorder.chmod(0o755)
        (applications / "record-url.desktop").write_text(
            f"[Desktop Entry]\nType=Application\nName=Record URL\nExec={recorder} %u\n"
            "MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;x-scheme-handler/tel;\n")
        config = Path(self.env["XDG_CONFIG_HOME"])
        config.mkdir(parents=True, exist_ok=True)
        (config / "mimeapps.list").write_text(
            "[Default Applications]\n" + "".join(
                f"x-scheme-handler/{scheme}=record-url.desktop\n" for scheme in ("http", "https", "mailto", "tel")))
        return opened

    def spawn(self, *args, **kwargs):
        process = subprocess.Popen(args, env=self.env, **kwargs)
        self.processes.append(process)
        return process

    def allow_activation(self, *names):
        """Lets the session bus start these installed services on demand, as a desktop's bus would."""
        for name in names:
            shutil.copy(INSTALLED_SERVICES / f"{name}.service", self.services)
        subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                        "/org/freedesktop/DBus", "org.freedesktop.DBus.ReloadConfig"],
                       env=self.env, check=True, capture_output=True, timeout=TIMEOUT)

    def own_clipboard(self, text):
        """Puts `text` on the clipboard from another program, which keeps it until someone copies."""
        owner = self.spawn("xclip", "-quiet", "-selection", "clipboard", "-i", stdin=subprocess.PIPE,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, text=True)
        owner.stdin.write(text)
        owner.stdin.close()
        wait_for(lambda: self.x.run("xclip", "-selection", "clipboard", "-o", check=False) == text, "the clipboard")

    def start(self):
        self.start_display_and_bus()
        self.start_window_manager()

    def start_display_and_bus(self):
        # -noreset: by default an X server starts over whenever its last client leaves, and drops a
        # client still connecting at that moment. A probe such as xprop is such a last client while
        # the window manager is still starting, which then fails with "Failed to open the display".
        # A display number at random among the free ones: the lowest free one is what every other
        # program starting a server on a shared machine takes too, and a sandboxed start that loses
        # that race fails with "cannot open display". Taken in between, another one is tried.
        for _ in range(DISPLAY_TRIES):
            number = random_free_display()
            read_end, write_end = os.pipe()
            xvfb = self.spawn_logged("Xvfb", f":{number}", "-displayfd", str(write_end), "-screen", "0", self.screen,
                                     "-nolisten", "tcp", "-noreset", pass_fds=(write_end,))
            os.close(write_end)
            with os.fdopen(read_end) as numbers:
                ready = numbers.readline().strip()
            if ready:
                break
            xvfb.wait(timeout=TIMEOUT)
            if not display_was_taken((self.root / "Xvfb.log").read_text(errors="replace")):
                self.ended(xvfb)
        else:
            self.ended(xvfb)
        self.env["DISPLAY"] = f":{ready}"

        self.services = self.root / "dbus-services"
        self.services.mkdir(exist_ok=True)
        for name in DESKTOP_SERVICES:
            shutil.copy(INSTALLED_SERVICES / f"{name}.service", self.services)
        config = self.root / "session-bus.conf"
        config.write_text(SESSION_BUS.format(services=self.services))
        bus = self.spawn_logged("dbus-daemon", f"--config-file={config}", "--nofork", "--nopidfile",
                                "--print-address=1", stdout=subprocess.PIPE, text=True)
        address = bus.stdout.readline().strip()
        if not address:
            self.ended(bus)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address

        def answers():
            if xvfb.poll() is not None:
                self.ended(xvfb)
            return subprocess.run(["xprop", "-root", "-len", "0"], env=self.env, capture_output=True,
                                  timeout=TIMEOUT).returncode == 0
        wait_for(answers, "the X server")

    def start_window_manager(self):
        openbox = self.spawn_logged("openbox", "--sm-disable")
        wait_for(lambda: openbox.poll() is not None or "window id" in self.x.run(
            "xprop", "-root", "_NET_SUPPORTING_WM_CHECK", check=False), "openbox")
        if openbox.poll() is not None:
            self.ended(openbox)

    def spawn_logged(self, *args, **kwargs):
        """Starts a helper program of the desktop with its messages in a log file of its own (its
        standard output too, unless the caller reads that)."""
        name = Path(args[0]).name
        with open(self.root / f"{name}.log", "w") as log:
            kwargs.setdefault("stdout", log)
            process = self.spawn(*args, stderr=log, **kwargs)
        process.log_name = name
        return process

    def ended(self, process):
        """Fails with what a helper program that ended early said last, and how it ended."""
        status = process.wait(timeout=TIMEOUT)
        said = "\n".join((self.root / f"{process.log_name}.log").read_text().strip().splitlines()[-30:])
        raise AssertionError(f"{process.log_name} ended (status {status}) while the desktop started:\n{said}")

    def stop(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
            if process.stdout:
                process.stdout.close()

    def use_xwayland(self, compositor, what):
        """Points DISPLAY at the XWayland the compositor process started; returns that server's
        command line."""
        xwayland = wait_for(lambda: next((pid for pid, name in process_tree(compositor.pid)[1:] if name == "Xwayland"),
                                         None), what)
        args = open(f"/proc/{xwayland}/cmdline").read().split("\0")
        self.env["DISPLAY"] = next(arg for arg in args if arg.startswith(":"))
        return args

    def stop_with_descendants(self):
        """stop(), and also what the desktop's programs started themselves (XWayland, portal
        helpers, the accessibility bus…): a full desktop leaves such programs behind otherwise."""
        started = [pid for process in self.processes if process.poll() is None
                   for pid, _ in process_tree(process.pid)[1:]]
        Desktop.stop(self)
        for pid in started:
            try:
                os.kill(pid, 15)
            except ProcessLookupError:
                pass


class HookClient:
    """The test-only control socket of quillbox-testhook: one JSON line each way."""

    def __init__(self, path, timeout=TIMEOUT):
        self.socket = socket.socket(socket.AF_UNIX)
        self.socket.settimeout(timeout)
        try:
            self.socket.connect(str(path))
        except OSError:
            self.socket.close()
            raise
        self.stream = self.socket.makefile("rw", encoding="utf-8")
        self.last_action = {}  # op: when it was last sent

    @classmethod
    def open(cls, path, timeout=TIMEOUT, running=lambda: True):
        """Connects once the program listens: the socket file appears at bind, before the listen.
        `running` tells whether the program is still there to wait for."""
        deadline = time.monotonic() + timeout

        def attempt():
            if not running():
                raise AssertionError("the program ended before its control socket listened")
            try:
                # A page that never gets there must fail the caller, not hang it.
                return cls(path, timeout=max(1.0, deadline - time.monotonic()))
            except (FileNotFoundError, ConnectionRefusedError):
                return None

        return wait_for(attempt, "the control socket to listen", timeout=timeout, interval=0.005)

    # toggle_quick and show_manager run the desktop's actions, where calls of one action less than
    # 100 ms apart are one (a flood, a held key): the client spaces its own as a person's presses are.
    ACTION_SPACING = 0.15

    def send(self, **request):
        """Writes a request without waiting for its reply. That reply is then the next line this
        client reads: use a client of its own for it, or none after it (a program about to be
        killed before it answers)."""
        self.stream.write(json.dumps(request) + "\n")
        self.stream.flush()

    def request(self, **request):
        if request.get("op") in ("toggle_quick", "show_manager"):
            wait = self.last_action.get(request["op"], -1.0) + self.ACTION_SPACING - time.monotonic()
            if wait > 0:
                time.sleep(wait)
            self.last_action[request["op"]] = time.monotonic()
        self.send(**request)
        line = self.stream.readline()
        if not line:
            raise ConnectionError("quillbox closed the control socket")
        return json.loads(line)

    def ok(self, **request):
        reply = self.request(**request)
        assert "ok" in reply, reply
        return reply["ok"]

    def eval(self, window, script):
        """Runs `script` as the body of an async function in the page; returns its JSON value."""
        return self.ok(op="eval", window=window, script=script)

    def bridge(self, window, message_text):
        """Hands a raw bridge message to the shell as the window's page and returns the reply, decoded."""
        return json.loads(self.bridge_all(window, [message_text])[0])

    def bridge_all(self, window, message_texts):
        """Hands the messages to the shell at once, in order, as one transport would; returns their
        reply texts, in the same order, once all are answered."""
        return self.ok(op="bridge", window=window, texts=list(message_texts))

    def xid(self, window):
        return self.ok(op="xid", window=window)

    def close(self):
        self.stream.close()
        self.socket.close()


class ServiceLines:
    """What a stand-in service reports on its standard output (a text pipe), one line at a time,
    read on a thread of its own so that the service never blocks on a full pipe. Lines wait, in
    order, until a test takes them."""

    def __init__(self, process, name):
        self.name = name
        self.kept = []  # read, not yet taken
        self._queue = queue.Queue()
        threading.Thread(target=self._read, args=(process.stdout,), daemon=True).start()

    def _read(self, stream):
        for line in stream:
            self._queue.put(line.rstrip("\n"))

    def _take_queued(self):
        while not self._queue.empty():
            self.kept.append(self._queue.get())

    def wait_line(self, prefix="", timeout=TIMEOUT):
        """The first line not yet taken that starts with `prefix`, waited for; it is taken."""
        deadline = time.monotonic() + timeout
        while True:
            self._take_queued()
            for index, line in enumerate(self.kept):
                if line.startswith(prefix):
                    return self.kept.pop(index)
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError(f"{self.name} never said {prefix!r}")
            try:
                self.kept.append(self._queue.get(timeout=left))
            except queue.Empty:
                pass

    def next_line(self, timeout=TIMEOUT):
        """The next line not yet taken, waited for."""
        return self.wait_line("", timeout)

    def seen(self, prefix=""):
        """The lines read so far (without waiting) that start with `prefix`; they stay."""
        self._take_queued()
        return [line for line in self.kept if line.startswith(prefix)]

    def take_all(self):
        """Every line read so far, taken."""
        self._take_queued()
        taken, self.kept = self.kept, []
        return taken


def record_events(hook, window, event_name):
    """Starts recording the payloads of one bridge event in a page; returns a function that reads
    them back, oldest first. Recording the same event again starts a fresh list."""
    name = json.dumps(event_name)
    hook.eval(window, f"""
        const seen = [];
        window.recordedEvents = window.recordedEvents || {{}};
        window.recordedEvents[{name}] = seen;
        window.addEventListener('quillbox:bridge', (e) => {{
            const event = JSON.parse(e.detail);
            if (event.event === {name}) seen.push(event.payload);
        }});
        return null;
    """)
    return lambda: hook.eval(window, f"return window.recordedEvents[{name}]")


class Quillbox:
    def __init__(self, desktop, program=None, extra_env=None, wrapper=()):
        self.desktop = desktop
        self.socket_path = desktop.root / "hook.sock"
        env = dict(desktop.env, QUILLBOX_TEST_SOCKET=str(self.socket_path), **(extra_env or {}))
        # A variable given as None is taken out (NO_AT_BRIDGE, for a program a screen reader hears).
        env = {key: value for key, value in env.items() if value is not None}
        self.stderr_path = desktop.root / "quillbox.stderr"
        self.stderr_file = open(self.stderr_path, "w")
        # `wrapper`: a command that runs the program given after it (a private network, say).
        self.process = subprocess.Popen([*wrapper, program or binary("QUILLBOX_TESTHOOK_BIN")], env=env,
                                        stdout=subprocess.DEVNULL, stderr=self.stderr_file)
        self.hook = None

    @property
    def store_path(self):
        return self.desktop.store_path

    @classmethod
    def started(cls, desktop):
        """A connected Quillbox on `desktop`, stopped again if it does not get that far."""
        program = cls(desktop)
        try:
            return program.connect()
        except BaseException:
            program.stop()
            raise

    def connect(self, loaded=True):
        """Waits until both windows exist and both pages have rendered their view, and unless not
        `loaded`, finished loading (a font service that never answers holds that up for ever)."""
        wait_for(lambda: self.socket_path.exists() or self.process.poll() is not None, "the control socket")
        assert self.process.poll() is None, f"quillbox ended early: {self.stderr()}"
        self.hook = HookClient.open(self.socket_path, running=lambda: self.process.poll() is None)
        wait_for(lambda: self.hook.ok(op="ping") == ["main", "quick"], "both windows")
        complete = "document.readyState === 'complete' && " if loaded else ""
        rendered = f"const root = document.getElementById('root'); return {complete}root !== null && root.childElementCount > 0;"
        for window in ("main", "quick"):
            # While a page is still being replaced, WebKit may answer with an error rather than a
            # value: that is "not yet", and only the timeout makes it a failure.
            wait_for(lambda: self.hook.request(op="eval", window=window, script=rendered).get("ok") is True,
                     f"the page in {window}")
        return self

    def wait_exit(self, timeout=TIMEOUT):
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError("quillbox did not end") from None

    def stderr(self, raw=False):
        """What the program wrote on standard error, without the no-sandbox line unless raw."""
        self.stderr_file.flush()
        text = self.stderr_path.read_text()
        return text if raw else without_sandbox_notice(WEB_PROCESS_EXIT_WARNING.sub("", text))

    def stop(self):
        if self.hook:
            self.hook.close()
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.stderr_file.close()


@contextmanager
def desktop_session(prefix="quillbox-system-", screen="1280x1024x24", kind=None):
    """A started Desktop (or `kind`, a Desktop of another sort) in a temporary folder, taken down
    with everything it ran at the end."""
    root = tempfile.mkdtemp(prefix=prefix)
    session = (kind or Desktop)(root, screen=screen)
    try:
        session.start()
        yield session
    finally:
        session.stop()
        shutil.rmtree(root, ignore_errors=True)
