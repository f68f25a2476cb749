"""A Wayland session for the system tests: weston with its X11 backend inside Xvfb, so that a
native Wayland client gets a real seat, and xdotool, typing into weston's window on the X display,
types into whichever Wayland surface weston has focused. The session bus is private, as on the X
desktop; a FakePortal can own the desktop portal's name on it.

  WestonDesktop  a Desktop (see harness.py) whose env names the weston socket in WAYLAND_DISPLAY and
                 keeps DISPLAY on the Xvfb server underneath, as a Wayland session keeps XWayland's.
                 `wayland_clipboard()` reads the clipboard with wl-paste.
  FakePortal     fake_portal.py started on a desktop's bus: `lines` seen so far, `wait_line(prefix)`,
                 `seen(prefix)`, `wait_session()`, `send(command)`.
"""

import os
import subprocess
import sys
import time
from contextlib import contextmanager
from pathlib import Path

from harness import TIMEOUT, Desktop, ServiceLines, wait_for

HERE = Path(__file__).resolve().parent


class WestonDesktop(Desktop):
    def start(self):
        self.start_display_and_bus()
        socket = "wayland-quillbox"
        log = open(self.root / "weston.log", "w")
        # Pixman: no GL in the compositor on a machine without a GPU. No idle lock, no screensaver.
        self.weston = self.spawn("weston", "--backend=x11-backend.so", "--use-pixman", f"--socket={socket}",
                                 "--width=1024", "--height=768", "--idle-time=0", "--no-config",
                                 stdout=log, stderr=subprocess.STDOUT)
        log.close()
        wait_for(lambda: self.weston.poll() is not None or (self.root / socket).exists(), "weston's socket")
        if self.weston.poll() is not None:
            raise AssertionError("weston ended: " + (self.root / "weston.log").read_text())
        self.env["WAYLAND_DISPLAY"] = socket
        # Keys typed with xdotool reach weston only while its X window has the X focus.
        window = wait_for(lambda: self.x.run("xdotool", "search", "--class", "Weston Compositor", check=False).split(),
                          "weston's window")[0]
        self.x.run("xdotool", "mousemove", "--window", window, "512", "384")
        self.x.run("xdotool", "windowfocus", "--sync", window)

    def wayland_clipboard(self):
        done = subprocess.run(["wl-paste", "--no-newline"], env=self.env, capture_output=True, text=True,
                              timeout=TIMEOUT)
        return done.stdout if done.returncode == 0 else None


class FakePortal:
    def __init__(self, desktop, bind="asked"):
        self.process = desktop.spawn(sys.executable, str(HERE / "fake_portal.py"), "--bind", bind,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.lines = ServiceLines(self.process, "the fake portal")
        self.wait_line("ready")

    def wait_line(self, prefix, timeout=TIMEOUT):
        """The first line from now on (or already seen and not yet waited for) starting with `prefix`."""
        return self.lines.wait_line(prefix, timeout)

    def seen(self, prefix):
        """Lines said so far (without waiting) that start with `prefix`."""
        return self.lines.seen(prefix)

    def wait_session(self):
        """The words of the next "session" line for Quillbox's own session (not its trial session)."""
        while True:
            words = self.wait_line("session ").split()
            if words[1].endswith("/quillbox"):
                return words

    def send(self, command):
        self.process.stdin.write(command + "\n")
        self.process.stdin.flush()

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=5)
