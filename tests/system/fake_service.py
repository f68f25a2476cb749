"""What the stand-in desktop services share: a name owned on the session bus of
DBUS_SESSION_BUS_ADDRESS, objects declared by introspection XML, and one line per event on
standard output, flushed at once ("ready" once the name is ours, "lost" when it goes)."""
import signal

from gi.repository import Gio, GLib


class FakeService:
    def __init__(self, name, path, xml):
        self.name = name
        self.path = path
        self.xml = xml
        self.loop = GLib.MainLoop()
        self.connection = None

    def say(self, *words):
        print(" ".join(words), flush=True)

    def on_call(self, connection, sender, path, interface, method, params, invocation):
        invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)

    def on_property(self, connection, sender, path, interface, name):
        return None

    def on_bus(self, connection, name):
        self.connection = connection
        for info in Gio.DBusNodeInfo.new_for_xml(self.xml).interfaces:
            connection.register_object(self.path, info, self.on_call, self.on_property, None)

    def on_name(self, connection, name):
        self.say("ready")

    def on_lost(self, connection, name):
        self.say("lost")
        self.loop.quit()

    def run(self):
        """Owns the name and serves until SIGTERM (or until something quits the loop)."""
        Gio.bus_own_name(Gio.BusType.SESSION, self.name, Gio.BusNameOwnerFlags.DO_NOT_QUEUE,
                         self.on_bus, self.on_name, self.on_lost)
        GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, self.loop.quit)
        self.loop.run()
