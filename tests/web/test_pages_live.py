"""The pages in the real program: typing in the manager reaches snippets.json, and the quick view
copies with a real Enter. Runs quillbox-testhook under Xvfb with openbox and a private D-Bus."""
import json
import os
import shutil
import socket
import subprocess
import tempfile
import time
from pathlib import Path

import pytest

BINARY = os.environ.get("QUILLBOX_TESTHOOK", "")


class HookError(RuntimeError):
    pass


def wait_for(check, timeout=15.0, what="condition"):
    deadline = time.monotonic() + timeout
    value = None
    while True:
        try:
            value = check()
            if value:
                return value
        except (OSError, ValueError, HookError, subprocess.CalledProcessError) as error:
            value = error
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}; last saw {value!r}")
        time.sleep(0.1)


class Program:
    def __init__(self, root: Path):
        self.root = root
        self.socket = root / "hook.sock"
        self.store = root / "data" / "Quillbox" / "v2" / "snippets.json"
        self.processes: list[subprocess.Popen] = []
        self.env = {k: v for k, v in os.environ.items() if not k.startswith(("DBUS_", "WAYLAND_"))}
        self.env.update(HOME=str(root / "home"), XDG_DATA_HOME=str(root / "data"), LANG="C.UTF-8")
        (root / "home").mkdir()

    def spawn(self, *args, **kwargs) -> subprocess.Popen:
        process = subprocess.Popen(args, env=self.env, **kwargs)
        self.processes.append(process)
        return process

    def start(self):
        # -displayfd picks a free display, so tests may run side by side.
        read, write = os.pipe()
        self.spawn("Xvfb", "-displayfd", str(write), "-screen", "0", "1280x800x24", "-nolisten", "tcp",
                   pass_fds=(write,), stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as pipe:
            self.env["DISPLAY"] = ":" + pipe.readline().strip()
        bus = self.spawn("dbus-daemon", "--session", "--nofork", "--print-address=1",
                         stdout=subprocess.PIPE, text=True)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().strip()
        self.spawn("openbox", stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.env["QUILLBOX_TEST_SOCKET"] = str(self.socket)
        self.spawn(BINARY, stdout=(self.root / "quillbox.log").open("w"), stderr=subprocess.STDOUT)
        wait_for(lambda: self.hook({"op": "ping"}) == ["main", "quick"], what="the test hook")
        # Both pages have rendered their first view with the store loaded.
        for label in ("main", "quick"):
            wait_for(lambda: self.page(label, "return document.querySelector('#root').childElementCount"),
                     what=f"page of {label}")

    def stop(self):
        for process in reversed(self.processes):
            process.terminate()
            try:
                process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                process.kill()

    def hook(self, request):
        with socket.socket(socket.AF_UNIX) as connection:
            connection.connect(str(self.socket))
            connection.sendall((json.dumps(request) + "\n").encode())
            reply = b""
            while not reply.endswith(b"\n"):
                chunk = connection.recv(65536)
                if not chunk:
                    break
                reply += chunk
        answer = json.loads(reply)
        if "err" in answer:
            raise HookError(f"hook {request['op']}: {answer['err']}")
        return answer["ok"]

    def page(self, label, script):
        return self.hook({"op": "eval", "window": label, "script": script})

    def x(self, *args, check=True):
        return subprocess.run(args, env=self.env, capture_output=True, text=True, check=check).stdout

    def window(self, name, size):
        for wid in self.x("xdotool", "search", "--name", name, check=False).split():
            if f"Geometry: {size}" in self.x("xdotool", "getwindowgeometry", wid, check=False):
                return wid
        raise AssertionError(f"no window {name} of {size}")

    def quick_shown(self):
        return bool(self.x("xdotool", "search", "--onlyvisible", "--name", "Búsqueda", check=False).strip())


@pytest.fixture(scope="module")
def program():
    if not BINARY or not Path(BINARY).is_file():
        pytest.skip("QUILLBOX_TESTHOOK names no test-hook build of quillbox")
    root = Path(tempfile.mkdtemp(prefix="quillbox-pages-"))
    running = Program(root)
    try:
        running.start()
        yield running
    finally:
        running.stop()
        shutil.rmtree(root, ignore_errors=True)


QUICK_ROWS = "return [...document.querySelectorAll('.quick__abbr')].map(e => e.textContent)"
CONTENT = "Hola {fecha}\nchao"


def test_manager_typing_reaches_the_store_file(program):
    demo = wait_for(lambda: json.loads(program.store.read_text())["snippets"], what="seeded store")
    # Both pages hold the seeded store before anything changes.
    wait_for(lambda: program.page("main", "return document.querySelector('footer span').textContent")
             == f"{len(demo)} snippets", what="the store in the manager")
    quick_rows = wait_for(lambda: program.page("quick", QUICK_ROWS), what="the store in quick")
    assert quick_rows == [s["abbreviation"] for s in demo[:8]]

    program.page("main", "document.querySelector('.btn--primary').click()")
    wait_for(lambda: program.page("main", "return document.querySelector('.editor__title')?.textContent")
             == "Nuevo snippet", what="the new snippet in the editor")
    program.x("xdotool", "windowactivate", "--sync", program.window("^Quillbox$", "1024x720"))
    program.page("main", "document.querySelector(\"input[placeholder=';email']\").focus()")
    program.x("xdotool", "type", "--delay", "40", ";e2e")
    # Key events reach the web process later than xdotool returns: wait before moving focus.
    wait_for(lambda: program.page("main", "return document.activeElement.value") == ";e2e", what="';e2e' typed")
    program.page("main", "document.querySelector('.field__textarea').focus()")
    # xdotool types a line feed as a key the web view ignores: press Return for the line break.
    first, second = CONTENT.split("\n")
    program.x("xdotool", "type", "--delay", "40", first)
    program.x("xdotool", "key", "Return")
    program.x("xdotool", "type", "--delay", "40", second)

    def first_saved():
        snippets = json.loads(program.store.read_text())["snippets"]
        if snippets[0]["content"] != CONTENT:
            raise ValueError(snippets[0])
        return snippets

    snippets = wait_for(first_saved, what=f"the typed content on disk ({program.store})")
    new = snippets[0]
    assert (new["abbreviation"], new["name"], new["group"], new["enabled"]) == (";e2e", "", "General", True)
    assert new["created"] < new["modified"]
    assert snippets[1:] == demo


def test_quick_finds_it_on_focus_and_enter_copies_it(program):
    program.hook({"op": "toggle_quick"})
    wait_for(lambda: program.quick_shown() and program.page("quick", "return document.hasFocus()"),
             what="quick shown and focused")
    wait_for(lambda: ";e2e" in program.page("quick", QUICK_ROWS), what="the manager's snippet in quick")

    program.x("xdotool", "type", "--delay", "60", "e2e")
    wait_for(lambda: program.page("quick", QUICK_ROWS) == [";e2e"], what="one result")
    program.x("xdotool", "key", "Return")

    wait_for(lambda: not program.quick_shown(), what="quick hidden after the copy")
    copied = program.x("xclip", "-selection", "clipboard", "-o")
    assert copied == CONTENT


def test_escape_hides_quick_without_copying(program):
    program.hook({"op": "toggle_quick"})
    wait_for(lambda: program.quick_shown() and program.page("quick", "return document.hasFocus()"),
             what="quick shown and focused")
    # The focus gain emptied the query left over from the last use.
    assert program.page("quick", "return document.querySelector('.quick__input').value") == ""
    program.x("xdotool", "type", "--delay", "60", "firma")
    program.x("xdotool", "key", "Escape")
    wait_for(lambda: not program.quick_shown(), what="quick hidden by Escape")
    assert program.x("xclip", "-selection", "clipboard", "-o") == CONTENT


def test_quick_hides_when_another_window_takes_focus(program):
    program.hook({"op": "toggle_quick"})
    wait_for(lambda: program.quick_shown() and program.page("quick", "return document.hasFocus()"),
             what="quick shown and focused")
    program.x("xdotool", "windowactivate", program.window("^Quillbox$", "1024x720"))
    wait_for(lambda: not program.quick_shown(), what="quick hidden on focus loss")
    assert program.x("xclip", "-selection", "clipboard", "-o") == CONTENT
