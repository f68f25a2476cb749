"""GNOME Shell on Wayland for the system tests: `gnome-shell --headless --wayland` with one virtual
monitor, the AppIndicator extension and a small test extension that turns on the shell's unsafe
mode, so that the test reads windows, the panel and the tray through the shell's own Eval and types
and clicks through Clutter's virtual input devices. XWayland is the shell's own. The session bus is
private; the shell also wants a system bus (for logind, which it then does without), and gets a
private one.

  GnomeDesktop  a Desktop (see harness.py) whose env has the shell's WAYLAND_DISPLAY and its
                XWayland's DISPLAY and XAUTHORITY. `shell(script)` evaluates JavaScript in the
                shell and returns its value; `keys(...)`, `click(x, y, count)` inject input;
                `windows()` lists the shell's windows; `custom_ctrl_space(command)` binds Ctrl+Space
                the way GNOME Settings does, with gsd-media-keys running it.
"""

import json
import os
import shutil
import subprocess
import time

from gi.repository import Gio, GLib

from harness import TIMEOUT, Desktop, wait_for

APPINDICATOR = "ubuntu-appindicators@ubuntu.com"
TEST_EXTENSION = "quillbox-test@harrowlake.com"
MEDIA_KEYS = "org.gnome.settings-daemon.plugins.media-keys"

UNSAFE_MODE_EXTENSION = """
function init() {
    return {
        enable() { global.context.unsafe_mode = true; },
        disable() { global.context.unsafe_mode = false; },
    };
}
"""
# GNOME Shell 45 and later (Debian 13 has 48) load extensions as ES modules only.
UNSAFE_MODE_MODULE = """
import {Extension} from 'resource:///org/gnome/shell/extensions/extension.js';

export default class QuillboxTest extends Extension {
    enable() { global.context.unsafe_mode = true; }
    disable() { global.context.unsafe_mode = false; }
}
"""


def shell_major_version():
    said = subprocess.run(["gnome-shell", "--version"], capture_output=True, text=True, timeout=TIMEOUT).stdout
    return int(said.split()[-1].split(".")[0])

# Each window the shell manages, in stacking order.
WINDOWS = """
JSON.stringify(global.display.list_all_windows().map(w => {
    const r = w.get_frame_rect();
    return {title: w.get_title(), wm_class: w.get_wm_class(), decorated: w.decorated,
            x: r.x, y: r.y, width: r.width, height: r.height, focused: w.has_focus(),
            shown: w.showing_on_its_workspace() && !w.minimized, minimized: w.minimized,
            above: w.is_above(), skip_taskbar: w.is_skip_taskbar(), x11: w.get_client_type() === 1};
}))
"""


def unavailable():
    """Why this machine cannot run the shell, or None."""
    missing = [p for p in ("gnome-shell", "/usr/libexec/gsd-media-keys") if not shutil.which(p)]
    if not os.path.isdir(f"/usr/share/gnome-shell/extensions/{APPINDICATOR}"):
        missing.append("the AppIndicator extension")
    return ", ".join(missing) + " not installed (scripts/bootstrap.sh test)" if missing else None


class GnomeDesktop(Desktop):
    def start(self):
        self.env.update(XDG_CURRENT_DESKTOP="GNOME", XDG_SESSION_TYPE="wayland")
        self.env.pop("NO_AT_BRIDGE")  # the shell refuses to start its accessibility bridge late
        self.env["DBUS_SESSION_BUS_ADDRESS"] = self.start_bus("dbus-daemon")
        self.env["DBUS_SYSTEM_BUS_ADDRESS"] = self.start_bus("system-bus")

        extension = self.data_home / "gnome-shell" / "extensions" / TEST_EXTENSION
        extension.mkdir(parents=True)
        version = shell_major_version()
        (extension / "metadata.json").write_text(json.dumps(
            {"uuid": TEST_EXTENSION, "name": "Quillbox test", "description": "Unsafe mode for the tests",
             "shell-version": [str(version)]}))
        (extension / "extension.js").write_text(UNSAFE_MODE_MODULE if version >= 45 else UNSAFE_MODE_EXTENSION)
        self.gsettings("org.gnome.shell", "enabled-extensions", f"['{APPINDICATOR}', '{TEST_EXTENSION}']")
        self.gsettings("org.gnome.desktop.interface", "enable-animations", "false")

        socket = "wayland-quillbox"
        shell = self.spawn_logged("gnome-shell", "--headless", "--wayland", "--virtual-monitor", "1280x800",
                                  "--wayland-display", socket)
        log = self.root / "gnome-shell.log"

        def started():
            if shell.poll() is not None:
                self.ended(shell)
            return "GNOME Shell started at" in log.read_text(errors="replace")
        wait_for(started, "the shell's start-up", timeout=TIMEOUT * 2)
        self.env["WAYLAND_DISPLAY"] = socket
        self.bus = Gio.DBusConnection.new_for_address_sync(
            self.env["DBUS_SESSION_BUS_ADDRESS"],
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
        wait_for(lambda: self.shell("global.context.unsafe_mode") is True, "the shell's unsafe mode")
        # The shell starts in the overview, where no window has the focus: leave it, as a user does.
        self.shell("Main.overview.hide()")
        wait_for(lambda: self.shell("Main.overview.visible") is False, "the overview to close")
        # The AppIndicator extension is the StatusNotifier host.
        wait_for(lambda: self.has_name("org.kde.StatusNotifierWatcher"), "the AppIndicator extension")

        args = self.use_xwayland(shell, "the shell's XWayland")
        self.env["XAUTHORITY"] = args[args.index("-auth") + 1]
        wait_for(lambda: self.x.run("xprop", "-root", "-len", "0", check=False) != "" or None, "XWayland")

    def stop(self):
        self.stop_with_descendants()

    def start_bus(self, name):
        bus = self.spawn("dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1",
                         stdout=subprocess.PIPE, stderr=open(self.root / f"{name}.log", "w"), text=True)
        bus.log_name = name
        address = bus.stdout.readline().strip()
        if not address:
            self.ended(bus)
        return address

    def share_activation_environment(self):
        """Lets services the bus starts reach the shell's display, as a GNOME session's bus does; a
        portal backend for another desktop installed beside GNOME's then starts too."""
        subprocess.run(["dbus-update-activation-environment", *[
            name for name in ("WAYLAND_DISPLAY", "DISPLAY", "XAUTHORITY", "XDG_CURRENT_DESKTOP", "XDG_SESSION_TYPE",
                              "XDG_RUNTIME_DIR", "HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME")]],
                       env=self.env, check=True, capture_output=True, timeout=TIMEOUT)

    def gsettings(self, schema, key, value):
        subprocess.run(["gsettings", "set", schema, key, value], env=self.env, check=True, timeout=TIMEOUT)

    def has_name(self, name):
        reply = self.bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                   "NameHasOwner", GLib.Variant("(s)", (name,)), None, Gio.DBusCallFlags.NONE,
                                   int(TIMEOUT * 1000), None)
        return reply.unpack()[0]

    def shell(self, script):
        """The value of `script`'s last expression in the shell (which makes it JSON)."""
        reply = self.bus.call_sync("org.gnome.Shell", "/org/gnome/Shell", "org.gnome.Shell", "Eval",
                                   GLib.Variant("(s)", (script,)), None, Gio.DBusCallFlags.NONE,
                                   int(TIMEOUT * 1000), None)
        ok, value = reply.unpack()
        if not ok:
            raise AssertionError(f"the shell could not evaluate it: {value}")
        return json.loads(value) if value else None

    def windows(self):
        return json.loads(self.shell(WINDOWS))

    def window(self, title):
        return next((w for w in self.windows() if w["title"] == title), None)

    # Quillbox takes a desktop action's calls less than 100 ms apart for one (a held key, a flood):
    # presses of the same keys come at least this far apart, as a person's do.
    PRESS_SPACING = 0.15

    def keys(self, *keysyms):
        """Presses the keys in turn, then lets them go in reverse, on a virtual keyboard."""
        last = getattr(self, "last_press", {}).get(keysyms, -1.0)
        time.sleep(max(0.0, last + self.PRESS_SPACING - time.monotonic()))
        self.last_press = {**getattr(self, "last_press", {}), keysyms: time.monotonic()}
        names = json.dumps(list(keysyms))
        self.shell(f"""
            const {{Clutter, GLib}} = imports.gi;
            global._quillboxKeyboard = global._quillboxKeyboard ||
                Clutter.get_default_backend().get_default_seat().create_virtual_device(
                    Clutter.InputDeviceType.KEYBOARD_DEVICE);
            const keys = {names}.map(name => Clutter[`KEY_${{name}}`]);
            for (const key of keys)
                global._quillboxKeyboard.notify_keyval(GLib.get_monotonic_time(), key, Clutter.KeyState.PRESSED);
            for (const key of keys.reverse())
                global._quillboxKeyboard.notify_keyval(GLib.get_monotonic_time(), key, Clutter.KeyState.RELEASED);
        """)

    def click(self, x, y, count=1, button=1):
        """`count` clicks of a button at a point of the screen, on a virtual pointer."""
        self.shell(f"""
            const {{Clutter, GLib}} = imports.gi;
            global._quillboxPointer = global._quillboxPointer ||
                Clutter.get_default_backend().get_default_seat().create_virtual_device(
                    Clutter.InputDeviceType.POINTER_DEVICE);
            const pointer = global._quillboxPointer;
            pointer.notify_absolute_motion(GLib.get_monotonic_time(), {x}, {y});
            for (let i = 0; i < {count}; i++) {{
                pointer.notify_button(GLib.get_monotonic_time(), {button}, Clutter.ButtonState.PRESSED);
                pointer.notify_button(GLib.get_monotonic_time(), {button}, Clutter.ButtonState.RELEASED);
            }}
        """)

    def custom_ctrl_space(self, command):
        """Ctrl+Space as a custom shortcut, made as GNOME Settings makes one and run by gsd-media-keys
        (started here)."""
        path = "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/custom0/"
        self.gsettings(MEDIA_KEYS, "custom-keybindings", f"['{path}']")
        for key, value in (("name", "Quillbox"), ("command", command), ("binding", "<Control>space")):
            self.gsettings(f"{MEDIA_KEYS}.custom-keybinding:{path}", key, value)
        media_keys = self.spawn_logged("/usr/libexec/gsd-media-keys")

        def grabbed():
            if media_keys.poll() is not None:
                self.ended(media_keys)
            # gsd-media-keys grabs its keys through the shell, which keeps who asked for each. Space
            # is key code 65 in the evdev keymap, Control the modifier bit 4.
            return self.shell("[...Main.shellDBusService._grabbedAccelerators.keys()].includes("
                              "global.display.get_keybinding_action(65, 4))")
        wait_for(grabbed, "gsd-media-keys to grab Ctrl+Space")
