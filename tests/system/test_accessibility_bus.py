"""GTK's accessibility bridge: quiet where no accessibility bus can be had, there for screen readers
wherever the bus can start."""

import re
import subprocess

from harness import TIMEOUT, Quillbox, wait_for

# A session bus that offers no services at all, so nothing can provide org.a11y.Bus.
BARE_BUS = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


def gdbus(*args, env):
    done = subprocess.run(["gdbus", "call", *args], env=env, capture_output=True, text=True, timeout=TIMEOUT)
    assert done.returncode == 0, done.stderr
    return done.stdout.strip()


def start(desktop):
    desktop.env.pop("NO_AT_BRIDGE", None)  # the harness turns the bridge off for every other test
    return Quillbox(desktop).connect()


def test_without_an_accessibility_bus_nothing_is_said(desktop):
    config = desktop.root / "bare-bus.conf"
    config.write_text(BARE_BUS)
    bus = desktop.spawn("dbus-daemon", "--config-file", str(config), "--nofork", "--print-address=1",
                        stdout=subprocess.PIPE, text=True)
    desktop.env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().strip()
    program = start(desktop)
    try:
        assert program.hook.ok(op="ping") == ["main", "quick"]
        assert program.stderr() == ""
    finally:
        program.stop()


def test_where_the_bus_can_start_a_screen_reader_finds_quillbox(desktop):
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
