"""The private desktop itself: other sessions on the machine don't reach it, clients may come and
go at any moment, and a helper program that fails says why."""

import os
import shutil
import subprocess
import tempfile
from concurrent.futures import ThreadPoolExecutor
from contextlib import contextmanager

import pytest

from harness import Desktop, desktop_session


@contextmanager
def another_xvfb():
    """An X server outside any desktop, at the number it picked itself; yields that number."""
    read_end, write_end = os.pipe()
    other = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp"], pass_fds=(write_end,),
                             stderr=subprocess.DEVNULL)
    os.close(write_end)
    try:
        with os.fdopen(read_end) as numbers:
            number = int(numbers.readline().strip())
        yield number
    finally:
        other.terminate()
        other.wait()


def test_callers_session_stays_outside(monkeypatch):
    """Another X server named by DISPLAY, a compositor and a session bus in the caller's environment
    reach neither the desktop's environment nor the server its clients talk to."""
    with another_xvfb() as number:
        other_display = f":{number}"
        monkeypatch.setenv("DISPLAY", other_display)
        monkeypatch.setenv("WAYLAND_DISPLAY", "wayland-0")
        monkeypatch.setenv("XAUTHORITY", "/nonexistent/Xauthority")
        monkeypatch.setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus")
        with desktop_session() as desktop:
            assert desktop.env["DISPLAY"] != other_display
            assert "WAYLAND_DISPLAY" not in desktop.env and "XAUTHORITY" not in desktop.env
            assert desktop.env["DBUS_SESSION_BUS_ADDRESS"] != os.environ["DBUS_SESSION_BUS_ADDRESS"]
            # The window manager runs on the desktop's server only.
            assert "window id" in desktop.x.run("xprop", "-root", "_NET_SUPPORTING_WM_CHECK")
            names = subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                                    "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.GetId"],
                                   env=desktop.env, capture_output=True, text=True, timeout=20)
            assert names.returncode == 0, names.stderr


def test_clients_connect_while_others_leave():
    """Before any window manager holds a connection, two programs connect and leave over and over
    at once: each connection made while the other program is leaving must still be served."""
    root = tempfile.mkdtemp(prefix="quillbox-harness-")
    desktop = Desktop(root)
    try:
        desktop.start_display_and_bus()

        def connect_repeatedly(_):
            return [subprocess.run(["xprop", "-root", "-len", "0"], env=desktop.env, capture_output=True,
                                   text=True, timeout=20).stderr for _ in range(150)]

        with ThreadPoolExecutor(2) as pool:
            refused = [e for errors in pool.map(connect_repeatedly, range(2)) for e in errors if e]
        assert refused == []
    finally:
        desktop.stop()
        shutil.rmtree(root, ignore_errors=True)


def test_helper_ending_early_says_why():
    with pytest.raises(AssertionError) as failure:
        with desktop_session(screen="huge"):
            pass
    assert "Xvfb ended" in str(failure.value) and "Invalid screen configuration huge" in str(failure.value)


def test_display_number_is_taken_at_random_and_another_tried_when_it_is_in_use(monkeypatch):
    """Two desktops started at once get numbers from across the range, not the lowest free one; a
    number another server holds by the time Xvfb starts is passed over for the next one."""
    import harness
    with another_xvfb() as held:
        # The first pick is the number the other server holds, as if it had started right after the look.
        picks = []
        real = harness.random_free_display
        monkeypatch.setattr(harness, "random_free_display", lambda: picks.append(real() if picks else held) or picks[-1])
        with desktop_session() as desktop:
            assert len(picks) == 2 and desktop.env["DISPLAY"] == f":{picks[1]}" != f":{held}"
    monkeypatch.undo()
    with desktop_session() as first, desktop_session() as second:
        numbers = [int(d.env["DISPLAY"][1:]) for d in (first, second)]
    assert numbers[0] != numbers[1] and all(n >= harness.DISPLAY_RANGE[0] for n in numbers)
