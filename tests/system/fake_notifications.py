#!/usr/bin/python3
"""A stand-in freedesktop notification service for the system tests.

Owns org.freedesktop.Notifications on the session bus of DBUS_SESSION_BUS_ADDRESS and prints one
line per event on standard output, flushed at once:
    ready
    notify <JSON: app_name, app_icon, summary, body, desktop-entry hint>
Ends on SIGTERM.
"""
import json
from itertools import count

from gi.repository import GLib

from fake_service import FakeService

XML = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
  </interface>
</node>
"""


class Notifications(FakeService):
    def __init__(self):
        super().__init__("org.freedesktop.Notifications", "/org/freedesktop/Notifications", XML)
        self.ids = count(1)

    def on_call(self, connection, sender, path, interface, method, params, invocation):
        if method == "Notify":
            app_name, _, icon, summary, body, _, hints, _ = params.unpack()
            self.say("notify", json.dumps({"app_name": app_name, "app_icon": icon, "summary": summary, "body": body,
                                           "desktop-entry": hints.get("desktop-entry")}, ensure_ascii=False))
            invocation.return_value(GLib.Variant("(u)", (next(self.ids),)))
        elif method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (["body"],)))
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("fake", "quillbox-tests", "1", "1.2")))
        elif method == "CloseNotification":
            invocation.return_value(None)
        else:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)


if __name__ == "__main__":
    Notifications().run()
