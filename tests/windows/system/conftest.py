"""The Windows program under wine on a private X server: the desktop (Xvfb and openbox, shared by
the tests), a wine prefix (the one scripts/test_windows.sh made for the run, else one made here),
and quillbox.exe started beside the stand-in WebView2 loader, with its log and inbox."""
import glob
import json
import os
import shutil
import subprocess
import tempfile
import time
from pathlib import Path

import pytest

BUILD = Path(os.environ.get("QUILLBOX_WIN_BUILD", Path(__file__).resolve().parents[3] / "build-windows"))
WINE = os.environ.get("QUILLBOX_WINE") or shutil.which("wine64") or "/usr/lib/wine/wine64"
WINESERVER = str(Path(WINE).with_name("wineserver"))
SCREEN = (1600, 1000)
# Bounds, not pauses: every wait ends as soon as what it waits for is there. They are wide because
# a machine busy with builds can make a start of wine take many seconds.
PROBE_TIMEOUT = 180
STEP_TIMEOUT = 120


def windows_path(path):
    """A path of this machine as a wine program names it (wine's Z: drive is /)."""
    return "Z:" + str(path).replace("/", "\\")


def wait_for(check, timeout=60.0, what="condition", every=0.1):
    deadline = time.monotonic() + timeout
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(every)


@pytest.fixture(scope="session")
def prefix():
    made = None
    path = os.environ.get("WINEPREFIX")
    if not path:
        made = tempfile.mkdtemp(prefix="quillbox-wine.")
        path = made
        subprocess.run([WINE, "wineboot", "-i"], env={**os.environ, "WINEPREFIX": path, "WINEDEBUG": "-all"},
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True, timeout=300)
    yield Path(path)
    if made:
        subprocess.run([WINESERVER, "-k"], env={**os.environ, "WINEPREFIX": made}, check=False)
        shutil.rmtree(made, ignore_errors=True)


@pytest.fixture(scope="session")
def desktop(prefix):
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", "%dx%dx24" % SCREEN, "-nolisten", "tcp"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    display = ":" + xvfb.stdout.readline().decode().strip()
    env = {**os.environ, "DISPLAY": display, "WINEPREFIX": str(prefix), "WINEDEBUG": "-all",
           "WINEDLLOVERRIDES": "mscoree,mshtml="}
    env.pop("WAYLAND_DISPLAY", None)
    manager = None
    if shutil.which("openbox"):
        manager = subprocess.Popen(["openbox", "--sm-disable"], env=env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        # Focus and stacking need the window manager in charge before the first window maps.
        wait_for(lambda: manager.poll() is not None or window_manager_running(env), 60, "the window manager")
        assert manager.poll() is None, "openbox ended"
    # A prefix made without a display keeps a 1024 x 768 screen for the rest of that wine session;
    # the next session reads the X screen.
    for _ in range(3):
        if probe(env, "screen", str(SCREEN[0]), str(SCREEN[1]), "0").returncode == 0:
            break
        end_wine_session(env)
    else:
        raise AssertionError("wine does not see the X screen's size")
    yield env
    subprocess.run([WINESERVER, "-k"], env=env, check=False)
    for process in (manager, xvfb):
        if process:
            process.terminate()
            process.wait(timeout=10)


def window_manager_running(env):
    found = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=env, capture_output=True, text=True,
                           timeout=60)
    return found.returncode == 0 and "window id #" in found.stdout


def roaming_folder(prefix):
    found = glob.glob(str(prefix / "drive_c" / "users" / "*" / "AppData" / "Roaming"))
    assert found, "the prefix has no roaming application-data folder"
    return Path(found[0])


def probe(desktop, *args, timeout=PROBE_TIMEOUT):
    return subprocess.run([WINE, str(BUILD / "tests" / "windows" / "quillbox_probe.exe"), *args], env=desktop,
                          capture_output=True, text=True, timeout=timeout)


def windows(desktop):
    lines = probe(desktop, "windows").stdout.splitlines()
    return {w["title"]: w for w in (json.loads(line) for line in lines if line.startswith("{"))}


def wait_window(desktop, title, state, seconds=STEP_TIMEOUT):
    """The window `title` once it is "shown", "hidden" or "foreground" (shown and in front); the
    probe looks every 50 ms inside one wine process."""
    result = probe(desktop, "wait", title, state, str(seconds), timeout=seconds + PROBE_TIMEOUT)
    last = result.stdout.strip().splitlines()[-1] if result.stdout.strip() else "null"
    assert result.returncode == 0, f"{title!r} not {state} within {seconds} s; last seen: {last} {result.stderr}"
    return json.loads(last)


class BalloonWatch:
    """Watches, from before a start, for the balloon the notification area shows."""

    def __init__(self, desktop):
        self.process = subprocess.Popen(
            [WINE, str(BUILD / "tests" / "windows" / "quillbox_probe.exe"), "balloon", str(STEP_TIMEOUT)],
            env=desktop, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)

    def text(self):
        out, _ = self.process.communicate(timeout=STEP_TIMEOUT + PROBE_TIMEOUT)
        assert self.process.returncode == 0, "no balloon showed"
        return out.strip()


def request(request_id, op, args):
    return '{"id":%d,' % request_id + json.dumps({"op": op, "args": args}, ensure_ascii=False)[1:]


# The readiness request's id, apart from the ids the tests use.
READY_REQUEST = 999999


class Quillbox:
    def __init__(self, desktop, tmp, program, standin=None):
        """`standin` sets the stand-in's own variables (QUILLBOX_STANDIN_VERSION and the rest)."""
        self.desktop = desktop
        self.log = tmp / "standin.log"
        self.inbox = tmp / "inbox"
        self.inbox.mkdir()
        self.sent = 0
        env = {**desktop, "QUILLBOX_STANDIN_LOG": windows_path(self.log),
               "QUILLBOX_STANDIN_INBOX": windows_path(self.inbox), **(standin or {})}
        self.process = subprocess.Popen([WINE, str(program)], env=env, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True)

    def events(self, kind=None):
        if not self.log.exists():
            return []
        # A line is complete once its newline is written; the last one may still be on its way.
        text = self.log.read_bytes().decode("utf-8", errors="replace")
        lines = [json.loads(line) for line in text.split("\n")[:-1] if line.strip()]
        return [e for e in lines if kind is None or e["event"] == kind]

    def send(self, view, text, source="quillbox://localhost/index.html"):
        """A page message from the page of the view-th controller (0 main, 1 quick)."""
        self.sent += 1
        staging = self.inbox.parent / f"{view}-{self.sent:04d}.tmp"
        staging.write_text(source + "\n" + text, encoding="utf-8")
        staging.rename(self.inbox / f"{view}-{self.sent:04d}.msg")

    def crash_page(self, view, kind="render"):
        """A process of the view-th controller's ends: browser, render, unresponsive, frame, utility, gpu."""
        self.sent += 1
        (self.inbox / f"{view}-{self.sent:04d}.crash").write_text(kind, encoding="utf-8")

    def navigate(self, view, how, address):
        """The view-th page starts a navigation: "user" (a clicked link), "script", or "window"."""
        self.sent += 1
        (self.inbox / f"{view}-{self.sent:04d}.nav").write_text(f"{how} {address}", encoding="utf-8")

    def context_menu(self, view, target):
        """The user asks for the context menu of an "editable" box or of the "page" elsewhere."""
        self.sent += 1
        (self.inbox / f"{view}-{self.sent:04d}.menu").write_text(target, encoding="utf-8")

    def reply(self, view, request_id, timeout=STEP_TIMEOUT):
        prefix = '{"id":%d,"reply":' % request_id

        def found():
            for event in self.events("post"):
                if event["view"] == view and event["text"].startswith(prefix):
                    return json.loads(event["text"])["reply"]
            return None
        return wait_for(found, timeout, f"the reply to request {request_id}")

    def answer_time(self, view, request_id, text, source="quillbox://localhost/index.html"):
        """Seconds from the stand-in handing the request in to the page (its own inbox tick not
        counted) to the reply posted back, as the test sees both in the log."""
        self.send(view, text, source)
        head = '{"id":%d,' % request_id

        def seen(kind, start):
            return any(e.get("view") == view and e["text"].startswith(start) for e in self.events(kind))
        wait_for(lambda: seen("delivered", head), STEP_TIMEOUT, f"request {request_id} handed in", every=0.01)
        delivered = time.monotonic()
        wait_for(lambda: seen("post", head + '"reply":'), STEP_TIMEOUT, f"the reply to request {request_id}",
                 every=0.01)
        return time.monotonic() - delivered

    def page_events(self, view, name):
        """The payloads of the app events `name` posted to the view-th page, in order."""
        posted = (json.loads(e["text"]) for e in self.events("post") if e["view"] == view)
        return [p["payload"] for p in posted if p.get("event") == name]

    def wait_ready(self, timeout=STEP_TIMEOUT):
        """Start-up is over: both pages were served (the windows are made, and the tray and the
        shortcut come next, in the same step of the program's loop), and a page's request is
        answered, which the stand-in hands in only from the program's main loop."""
        wait_for(lambda: self.process.poll() is not None or {e["view"] for e in self.events("served")} >= {0, 1},
                 timeout, "both pages served")
        assert self.process.poll() is None, self.process.communicate()
        self.send(0, request(READY_REQUEST, "about_info", {}))
        assert "ok" in self.reply(0, READY_REQUEST, timeout)

    def finish(self, timeout=STEP_TIMEOUT):
        try:
            out, err = self.process.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            out, err = self.process.communicate()
            raise
        return self.process.returncode, err

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.communicate()


@pytest.fixture
def store(prefix):
    folder = roaming_folder(prefix) / "Quillbox"
    shutil.rmtree(folder, ignore_errors=True)
    yield folder / "v2" / "snippets.json"
    shutil.rmtree(folder, ignore_errors=True)


@pytest.fixture
def start(desktop, store, tmp_path):
    started = []

    def launch(program=None, name="run", standin=None):
        folder = tmp_path / name
        folder.mkdir()
        quillbox = Quillbox(desktop, folder, program or BUILD / "standin-bin" / "quillbox.exe", standin)
        started.append(quillbox)
        return quillbox
    yield launch
    for quillbox in started:
        quillbox.stop()
    if started:
        end_wine_session(desktop)


def end_wine_session(env):
    """Ends every program of the prefix, so that the next test starts with a notification area,
    menus and focus of its own (a killed program's tray icon would stay behind)."""
    subprocess.run([WINESERVER, "-k"], env=env, check=False, timeout=PROBE_TIMEOUT)
    subprocess.run([WINESERVER, "-w"], env=env, check=False, timeout=PROBE_TIMEOUT)
