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


def windows_path(path):
    """A path of this machine as a wine program names it (wine's Z: drive is /)."""
    return "Z:" + str(path).replace("/", "\\")


def wait_for(check, timeout=30.0, what="condition"):
    deadline = time.monotonic() + timeout
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.1)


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
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    display = ":" + xvfb.stdout.readline().decode().strip()
    env = {**os.environ, "DISPLAY": display, "WINEPREFIX": str(prefix), "WINEDEBUG": "-all",
           "WINEDLLOVERRIDES": "mscoree,mshtml="}
    env.pop("WAYLAND_DISPLAY", None)
    manager = None
    if shutil.which("openbox"):
        manager = subprocess.Popen(["openbox", "--sm-disable"], env=env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
    yield env
    subprocess.run([WINESERVER, "-k"], env=env, check=False)
    for process in (manager, xvfb):
        if process:
            process.terminate()
            process.wait(timeout=10)


def roaming_folder(prefix):
    found = glob.glob(str(prefix / "drive_c" / "users" / "*" / "AppData" / "Roaming"))
    assert found, "the prefix has no roaming application-data folder"
    return Path(found[0])


def probe(desktop, *args, timeout=20):
    return subprocess.run([WINE, str(BUILD / "tests" / "windows" / "quillbox_probe.exe"), *args], env=desktop,
                          capture_output=True, text=True, timeout=timeout)


def windows(desktop):
    lines = probe(desktop, "windows").stdout.splitlines()
    return {w["title"]: w for w in (json.loads(line) for line in lines if line.startswith("{"))}


class Quillbox:
    def __init__(self, desktop, tmp, program):
        self.desktop = desktop
        self.log = tmp / "standin.log"
        self.inbox = tmp / "inbox"
        self.inbox.mkdir()
        self.sent = 0
        env = {**desktop, "QUILLBOX_STANDIN_LOG": windows_path(self.log),
               "QUILLBOX_STANDIN_INBOX": windows_path(self.inbox)}
        self.process = subprocess.Popen([WINE, str(program)], env=env, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True)

    def events(self, kind=None):
        if not self.log.exists():
            return []
        lines = [json.loads(line) for line in self.log.read_text(encoding="utf-8").splitlines() if line.strip()]
        return [e for e in lines if kind is None or e["event"] == kind]

    def send(self, view, text, source="quillbox://localhost/index.html"):
        """A page message from the page of the view-th controller (0 main, 1 quick)."""
        self.sent += 1
        staging = self.inbox.parent / f"{view}-{self.sent:04d}.tmp"
        staging.write_text(source + "\n" + text, encoding="utf-8")
        staging.rename(self.inbox / f"{view}-{self.sent:04d}.msg")

    def crash_page(self, view):
        self.sent += 1
        (self.inbox / f"{view}-{self.sent:04d}.crash").write_text("", encoding="utf-8")

    def reply(self, view, request_id, timeout=15):
        prefix = '{"id":%d,"reply":' % request_id

        def found():
            for event in self.events("post"):
                if event["view"] == view and event["text"].startswith(prefix):
                    return json.loads(event["text"])["reply"]
            return None
        return wait_for(found, timeout, f"the reply to request {request_id}")

    def wait_ready(self):
        # Both pages listen for messages and the tray icon is there once start-up is done.
        wait_for(lambda: len(self.events("listening")) >= 2, 60, "both web views")
        wait_for(lambda: self.process.poll() is not None or "Quillbox · Búsqueda rápida" in windows(self.desktop),
                 30, "both windows")
        assert self.process.poll() is None, self.process.communicate()

    def finish(self, timeout=30):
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

    def launch(program=None, name="run"):
        folder = tmp_path / name
        folder.mkdir()
        quillbox = Quillbox(desktop, folder, program or BUILD / "standin-bin" / "quillbox.exe")
        started.append(quillbox)
        return quillbox
    yield launch
    for quillbox in started:
        quillbox.stop()
