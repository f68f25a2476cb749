"""What another program on the session bus can send Quillbox: calls far larger than any desktop
makes must neither end the program nor hold its windows."""

import json
import os
import subprocess
import sys
import time

from harness import TIMEOUT, wait_for

APP_ID = "com.harrowlake.quillbox"
# Sent from a process of its own, so that the test keeps asking the program's UI thread meanwhile.
SENDER = r"""
import json, sys
from gi.repository import Gio, GLib
kind, destination = sys.argv[1], sys.argv[2]
bus = Gio.DBusConnection.new_for_address_sync(
    sys.argv[3], Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
    None, None)
if kind == "flood":
    # As fast as the bus takes them, every call sent before any answer is awaited.
    loop, answers = GLib.MainLoop(), []
    def answered(connection, result):
        try:
            connection.call_finish(result)
            answers.append("ok")
        except GLib.Error as error:
            answers.append(Gio.DBusError.get_remote_error(error) or error.message)
        if len(answers) == 1000:
            loop.quit()
    for _ in range(1000):
        bus.call(destination, "/com/harrowlake/quillbox", "org.freedesktop.Application", "ActivateAction",
                 GLib.Variant("(sava{sv})", ("quick-search", [], {})), None, Gio.DBusCallFlags.NONE, 120000, None,
                 answered)
    loop.run()
    print(json.dumps({"ok": True} if set(answers) == {"ok"} else {"err": sorted(set(answers))}))
    sys.exit(0)
elif kind == "activate":
    startup_id = "x" * (17 * 1024 * 1024)
    call = ("/com/harrowlake/quillbox", "org.freedesktop.Application", "ActivateAction",
            GLib.Variant("(sava{sv})", ("show-manager", [], {"desktop-startup-id": GLib.Variant("s", startup_id)})))
else:
    clicks = [(1, "clicked", GLib.Variant("i", 0), n) for n in range(20000)]  # 1: "Pausar expansión"
    call = ("/MenuBar", "com.canonical.dbusmenu", "EventGroup", GLib.Variant("(a(isvu))", (clicks,)))
try:
    bus.call_sync(destination, *call, None, Gio.DBusCallFlags.NONE, 120000, None)
    print(json.dumps({"ok": True}))
except GLib.Error as error:
    print(json.dumps({"err": Gio.DBusError.get_remote_error(error) or error.message}))
"""


def longest_answer_while(quillbox, sender, settle=1.0):
    """Asks the UI thread (through the test hook) over and over until `sender` has ended and
    `settle` seconds more; returns the longest wait for one answer, in seconds."""
    longest, settled_at = 0.0, None
    while settled_at is None or time.monotonic() < settled_at:
        asked = time.monotonic()
        assert quillbox.hook.ok(op="ping") == ["main", "quick"]
        longest = max(longest, time.monotonic() - asked)
        if settled_at is None and sender.poll() is not None:
            settled_at = time.monotonic() + settle
        time.sleep(0.005)
    return longest


def send(desktop, quillbox, kind, destination):
    sender = subprocess.Popen([sys.executable, "-c", SENDER, kind, destination,
                               desktop.env["DBUS_SESSION_BUS_ADDRESS"]],
                              env=desktop.env, stdout=subprocess.PIPE, text=True)
    longest = longest_answer_while(quillbox, sender)
    answer = json.loads(sender.communicate(timeout=TIMEOUT)[0])
    print(f"{kind}: longest wait for the UI thread {longest * 1000:.1f} ms")  # seen with pytest -s
    return answer, longest


def test_oversized_calls_from_another_program_neither_end_nor_hold_quillbox(quillbox, desktop):
    hook, x = quillbox.hook, desktop.x
    main = hook.xid("main")
    assert "ok" in hook.bridge("main", json.dumps({"op": "window.hide", "args": {}}))
    wait_for(lambda: not x.is_viewable(main), "the manager to hide")

    # A 17 MB startup id: dropped, and the manager is shown all the same.
    answer, longest = send(desktop, quillbox, "activate", APP_ID)
    assert answer == {"ok": True}
    wait_for(lambda: x.is_viewable(main), "the manager, shown by the activation")
    leader = x.run("xprop", "-id", str(main), "WM_CLIENT_LEADER").split("#", 1)[1].strip()
    assert x.property(leader, "_NET_STARTUP_ID") is None
    # Seconds, or an ended program, when the id went on to the X server.
    assert longest < 1.0, f"the UI thread did not answer for {longest:.3f} s"

    # 20,000 clicks in one menu call: refused whole, none of them run.
    item = f"org.kde.StatusNotifierItem-{quillbox.process.pid}-1"
    answer, longest = send(desktop, quillbox, "event-group", item)
    assert answer == {"err": "org.freedesktop.DBus.Error.LimitsExceeded"}
    assert longest < 1.0, f"the UI thread did not answer for {longest:.3f} s"
    assert hook.bridge("main", json.dumps({"op": "expansion_state", "args": {}})) == {"ok": True}

    assert quillbox.process.poll() is None
    assert quillbox.stderr() == ""


def test_a_flood_of_activations_runs_the_action_once(quillbox, desktop):
    """1,000 quick-search calls at once toggle the quick search once, not a thousand times (which
    held the UI thread for most of a second, and left it hidden again)."""
    quick = quillbox.hook.xid("quick")
    assert not desktop.x.is_viewable(quick)
    answer, longest = send(desktop, quillbox, "flood", APP_ID)
    assert answer == {"ok": True}
    wait_for(lambda: desktop.x.is_viewable(quick), "quick search, shown by the flood")
    assert longest < 1.0, f"the UI thread did not answer for {longest:.3f} s"
    assert quillbox.process.poll() is None and quillbox.stderr() == ""
