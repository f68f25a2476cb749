#!/usr/bin/python3
"""A stand-in StatusNotifierWatcher for the system tests.

Owns org.kde.StatusNotifierWatcher on the session bus of DBUS_SESSION_BUS_ADDRESS, accepts item
registrations and prints one line per change on standard output, flushed at once:
    ready
    registered <bus name> <object path>
    unregistered <bus name> <object path>
Ends on SIGTERM.
"""
from gi.repository import Gio, GLib

from fake_service import FakeService

XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
"""
NAME = "org.kde.StatusNotifierWatcher"
PATH = "/StatusNotifierWatcher"


class Watcher(FakeService):
    def __init__(self):
        super().__init__(NAME, PATH, XML)
        self.items = {}  # "bus/path" -> name watch id

    def on_call(self, connection, sender, path, interface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            (service,) = params.unpack()
            # Either a bus name (path /StatusNotifierItem) or an object path on the sender.
            if service.startswith("/"):
                bus, obj = sender, service
            else:
                bus, obj = service, "/StatusNotifierItem"
            key = f"{bus} {obj}"
            if key not in self.items:
                self.items[key] = Gio.bus_watch_name_on_connection(
                    connection, bus, Gio.BusNameWatcherFlags.NONE, None,
                    lambda c, n, k=key: self.drop(k))
            invocation.return_value(None)
            connection.emit_signal(None, PATH, NAME, "StatusNotifierItemRegistered",
                                   GLib.Variant("(s)", (key.replace(" ", ""),)))
            self.say(f"registered {key}")
        elif method == "RegisterStatusNotifierHost":
            invocation.return_value(None)
        else:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)

    def drop(self, key):
        watch = self.items.pop(key, None)
        if watch is None:
            return
        Gio.bus_unwatch_name(watch)
        self.connection.emit_signal(None, PATH, NAME, "StatusNotifierItemUnregistered",
                                    GLib.Variant("(s)", (key.replace(" ", ""),)))
        self.say(f"unregistered {key}")

    def on_property(self, connection, sender, path, interface, name):
        if name == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", [k.replace(" ", "") for k in self.items])
        if name == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        if name == "ProtocolVersion":
            return GLib.Variant("i", 0)
        return None


def main():
    Watcher().run()


if __name__ == "__main__":
    main()
