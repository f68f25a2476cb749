"""GTK's accessibility bridge: quiet where no accessibility bus can be had, there for screen readers
wherever the bus can start."""

import re
import subprocess

from harness import TIMEOUT, Quillbox, wait_for

def gdbus(*args, env):
    done = subprocess.run(["gdbus", "call", *args], env=env, capture_output=True, text=True, timeout=TIMEOUT)
    assert done.returncode == 0, done.stderr
    return done.stdout.strip()


def start(desktop):
    desktop.env.pop("NO_AT_BRIDGE", None)  # the harness turns the bridge off for every other test
    return Quillbox(desktop).connect()


def test_without_an_accessibility_bus_nothing_is_said(desktop):
    # The desktop's bus starts nothing it was not given, so nothing can provide org.a11y.Bus.
    program = start(desktop)
    try:
        assert program.hook.ok(op="ping") == ["main", "quick"]
        assert program.stderr() == ""
    finally:
        program.stop()


def test_where_the_bus_can_start_a_screen_reader_finds_quillbox(desktop):
    desktop.allow_activation("org.a11y.Bus")
    program = start(desktop)
    try:
        address = gdbus("--session", "--dest", "org.a11y.Bus", "--object-path", "/org/a11y/bus",
                        "--method", "org.a11y.Bus.GetAddress", env=desktop.env).strip("(',)")

        def applications():
            listed = gdbus("--address", address, "--dest", "org.a11y.atspi.Registry", "--object-path",
                           "/org/a11y/atspi/accessible/root", "--method", "org.a11y.atspi.Accessible.GetChildren",
                           env=desktop.env)
            return re.findall(r"\('([^']+)', objectpath", listed)

        names = [gdbus("--address", address, "--dest", app, "--object-path", "/org/a11y/atspi/accessible/root",
                       "--method", "org.freedesktop.DBus.Properties.Get", "org.a11y.atspi.Accessible", "Name",
                       env=desktop.env)
                 for app in wait_for(applications, "an application on the accessibility bus")]
        assert any("com.harrowlake.quillbox" in name for name in names), names
        assert program.stderr() == ""
    finally:
        program.stop()
