#!/usr/bin/python3
"""A stand-in desktop portal offering GlobalShortcuts, for the system tests.

Owns org.freedesktop.portal.Desktop on the session bus of DBUS_SESSION_BUS_ADDRESS, with the
GlobalShortcuts interface, the host registry and, as every real portal, Settings (with no settings:
GTK in a sandboxed web process reads them there). As strict as the strictest real portal: it
registers only the shortcuts CreateSession's `shortcuts` option names (BindShortcuts then opens the
desktop's settings, as a line says, and answers the session's list as it stands), and a shortcut
whose key another program holds gets an empty trigger. The test picks the desktop's answer:
    --bind asked        registers every shortcut with the trigger it asked for ("Ctrl+Space")
    --bind other:TEXT   registers it with another trigger, described as TEXT
    --bind conflict     registers it without a key (an empty trigger)
    --bind dialog       registers nothing at CreateSession; BindShortcuts' dialog registers what it
                        names with the trigger asked for, as portals with a consent dialog do
    --bind refused      registers nothing at CreateSession; BindShortcuts' dialog is cancelled (1)
    --bind silent       registers nothing; BindShortcuts never answers (the dialog stays open)
    --bind no-session   CreateSession fails (response 2), as when no backend implements it
Prints one line per event on standard output, flushed at once:
    ready
    register <app id> <sender>         (then "first" or "late": whether it came before any other call)
    session <session path> <sender> <shortcut ids named, comma-separated, or ->
    list <session path>
    bind <session path> <shortcut id> <description> <preferred trigger>
    closed <session path>
Reads commands on standard input, one a line:
    activate <shortcut id> [<activation token>]   emits Activated on the last session
    forge <shortcut id>                           emits Activated from a second connection
Ends on SIGTERM or at the end of standard input.
"""
import argparse
import json
import sys

from gi.repository import Gio, GLib

from fake_service import FakeService

XML = """
<node>
  <interface name="org.freedesktop.portal.GlobalShortcuts">
    <method name="CreateSession">
      <arg type="a{sv}" name="options" direction="in"/><arg type="o" name="handle" direction="out"/>
    </method>
    <method name="ListShortcuts">
      <arg type="o" name="session_handle" direction="in"/><arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="request_handle" direction="out"/>
    </method>
    <method name="BindShortcuts">
      <arg type="o" name="session_handle" direction="in"/><arg type="a(sa{sv})" name="shortcuts" direction="in"/>
      <arg type="s" name="parent_window" direction="in"/><arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="request_handle" direction="out"/>
    </method>
    <signal name="Activated">
      <arg type="o"/><arg type="s"/><arg type="t"/><arg type="a{sv}"/>
    </signal>
    <signal name="Deactivated">
      <arg type="o"/><arg type="s"/><arg type="t"/><arg type="a{sv}"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.Settings">
    <method name="ReadAll">
      <arg type="as" name="namespaces" direction="in"/><arg type="a{sa{sv}}" name="value" direction="out"/>
    </method>
    <method name="Read">
      <arg type="s" name="namespace" direction="in"/><arg type="s" name="key" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <signal name="SettingChanged">
      <arg type="s"/><arg type="s"/><arg type="v"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.host.portal.Registry">
    <method name="Register">
      <arg type="s" name="app_id" direction="in"/><arg type="a{sv}" name="options" direction="in"/>
    </method>
    <property name="version" type="u" access="read"/>
  </interface>
</node>
"""
SESSION_XML = """
<node>
  <interface name="org.freedesktop.portal.Session">
    <method name="Close"/>
    <signal name="Closed"><arg type="a{sv}"/></signal>
    <property name="version" type="u" access="read"/>
  </interface>
</node>
"""
NAME = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
SHORTCUTS = "org.freedesktop.portal.GlobalShortcuts"


def escaped(sender):
    return sender.lstrip(":").replace(".", "_")


class Portal(FakeService):
    def __init__(self, bind):
        super().__init__(NAME, PATH, XML)
        self.bind = bind
        self.callers = set()  # senders that made a portal call
        self.session = None
        self.shortcuts = {}  # session path: the shortcuts registered in it, as ListShortcuts lists them
        self.session_objects = {}
        self.time = 0

    def respond(self, request, code, results):
        def send():
            self.connection.emit_signal(None, request, "org.freedesktop.portal.Request", "Response",
                                        GLib.Variant("(ua{sv})", (code, results)))
            return False
        # After the method's own reply, as a real portal does.
        GLib.idle_add(send)

    def on_call(self, connection, sender, path, interface, method, params, invocation):
        if interface == "org.freedesktop.host.portal.Registry" and method == "Register":
            app_id, _ = params.unpack()
            self.say("register", app_id, sender, "late" if sender in self.callers else "first")
            invocation.return_value(None)
            return
        if interface == "org.freedesktop.portal.Settings":
            if method == "ReadAll":
                invocation.return_value(GLib.Variant("(a{sa{sv}})", ({},)))
            else:
                invocation.return_dbus_error("org.freedesktop.portal.Error.NotFound", "Requested setting not found")
            return
        self.callers.add(sender)
        if method == "CreateSession":
            (options,) = params.unpack()
            request = f"{PATH}/request/{escaped(sender)}/{options.get('handle_token', 'r')}"
            session = f"{PATH}/session/{escaped(sender)}/{options.get('session_handle_token', 's')}"
            invocation.return_value(GLib.Variant("(o)", (request,)))
            named = options.get("shortcuts") or []
            self.say("session", session, sender, ",".join(shortcut_id for shortcut_id, _ in named) or "-")
            if self.bind == "no-session":
                self.respond(request, 2, {})
                return
            self.session = session
            self.shortcuts[session] = [] if self.bind in ("dialog", "refused", "silent") else self.registered(named)
            info = Gio.DBusNodeInfo.new_for_xml(SESSION_XML).interfaces[0]
            self.session_objects[session] = connection.register_object(session, info, self.on_session_call,
                                                                       self.on_property, None)
            self.respond(request, 0, {"session_handle": GLib.Variant("s", session)})
            return
        session, *rest = params.unpack()
        if session not in self.shortcuts:
            invocation.return_dbus_error("org.freedesktop.portal.Error.InvalidArgument", "Invalid session")
            return
        options = rest[-1]
        request = f"{PATH}/request/{escaped(sender)}/{options.get('handle_token', 'r')}"
        if method == "ListShortcuts":
            invocation.return_value(GLib.Variant("(o)", (request,)))
            self.say("list", session)
            self.respond(request, 0, {"shortcuts": GLib.Variant("a(sa{sv})", self.shortcuts[session])})
        elif method == "BindShortcuts":
            shortcuts = rest[0]
            invocation.return_value(GLib.Variant("(o)", (request,)))
            for shortcut_id, details in shortcuts:
                self.say("bind", session, shortcut_id, json.dumps(details.get("description"), ensure_ascii=False),
                         details.get("preferred_trigger", "-"))
            if self.bind == "refused":
                self.respond(request, 1, {})
            elif self.bind != "silent":
                if self.bind == "dialog":
                    self.shortcuts[session] = self.registered(shortcuts)
                self.respond(request, 0, {"shortcuts": GLib.Variant("a(sa{sv})", self.shortcuts[session])})
        else:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)

    def registered(self, shortcuts):
        if self.bind == "conflict":
            trigger = ""
        elif self.bind.startswith("other:"):
            trigger = self.bind.split(":", 1)[1]
        else:
            trigger = "Ctrl+Space"
        return [(shortcut_id, {"description": GLib.Variant("s", details.get("description", "")),
                               "trigger_description": GLib.Variant("s", trigger)})
                for shortcut_id, details in shortcuts]

    def on_session_call(self, connection, sender, path, interface, method, params, invocation):
        if method != "Close":
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)
            return
        connection.unregister_object(self.session_objects.pop(path))
        del self.shortcuts[path]
        if self.session == path:
            self.session = None
        invocation.return_value(None)
        self.say("closed", path)

    def on_property(self, connection, sender, path, interface, name):
        if name == "version":
            return GLib.Variant("u", 1)
        return None

    def activate(self, connection, shortcut_id, token):
        self.time += 1000
        options = {"activation_token": GLib.Variant("s", token)} if token else {}
        for signal_name in ("Activated", "Deactivated"):
            connection.emit_signal(None, PATH, SHORTCUTS, signal_name,
                                   GLib.Variant("(osta{sv})", (self.session or "/", shortcut_id, self.time,
                                                                options)))
            connection.flush_sync(None)

    def on_command(self, channel, condition):
        line = sys.stdin.readline()
        if not line:
            self.loop.quit()
            return False
        words = line.split()
        if words and words[0] == "activate":
            self.activate(self.connection, words[1], words[2] if len(words) > 2 else "")
            self.say("activated", *words[1:])
        elif words and words[0] == "forge":
            # Another program on the bus, not the portal, sending the same signal.
            other = Gio.DBusConnection.new_for_address_sync(
                Gio.dbus_address_get_for_bus_sync(Gio.BusType.SESSION, None),
                Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
                None, None)
            self.activate(other, words[1], "")
            other.close_sync(None)
            self.say("forged", words[1])
        return True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bind", default="asked")
    args = parser.parse_args()
    portal = Portal(args.bind)
    GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT,
                      GLib.IOCondition.IN | GLib.IOCondition.HUP, portal.on_command)
    portal.run()


if __name__ == "__main__":
    main()
