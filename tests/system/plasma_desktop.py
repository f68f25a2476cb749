"""KDE Plasma 5.27 on Wayland for the system tests: KWin with its virtual backend and XWayland,
kded5 (the StatusNotifier watcher), kactivitymanagerd, the real desktop portal with its KDE
backend, and plasmashell with its panel and system tray, on a private session bus. Keys and clicks
go through KWin's fake-input protocol (fake_input.c, granted by a desktop file as KWin wants);
window state comes from KWin scripts loaded over D-Bus, which print it into KWin's log.

  PlasmaDesktop  a Desktop (see harness.py) whose env has KWin's WAYLAND_DISPLAY and its XWayland's
                 DISPLAY. `windows()` lists KWin's windows, `kwin(script)` runs a script there,
                 `keys(...)` and `click(x, y)` inject input, `plasma(script)` runs a Plasma desktop
                 script, `settings_opened()` lists what asked for System Settings.

Debian's kwin_wayland carries the cap_sys_resource file capability, which a container's bounding
set may lack (the kernel then refuses to run it): a plain copy made in the desktop's folder runs.
"""

import json
import os
import shutil
import subprocess

from gi.repository import Gio, GLib

from harness import TIMEOUT, Desktop, binary, wait_for

KWIN = "/usr/bin/kwin_wayland"
PORTAL = "/usr/libexec/xdg-desktop-portal"
PORTAL_KDE = "/usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde"
ACTIVITY_MANAGER = "/usr/lib/x86_64-linux-gnu/libexec/kactivitymanagerd"
# Linux input codes.
KEY_CODES = {"ctrl": 29, "alt": 56, "space": 57, "escape": 1}
BTN_LEFT = 272

# Each window KWin manages.
WINDOWS = """
workspace.clientList().map(c => ({
    caption: c.caption, resource_class: c.resourceClass, x: c.frameGeometry.x, y: c.frameGeometry.y,
    width: c.frameGeometry.width, height: c.frameGeometry.height, minimized: c.minimized,
    active: c === workspace.activeClient, no_border: c.noBorder, above: c.keepAbove,
    skip_taskbar: c.skipTaskbar, wayland: c.surface !== null && c.surface !== undefined,
    shown: !c.minimized && !c.hidden}))
"""


def unavailable():
    missing = [path for path in (KWIN, PORTAL, PORTAL_KDE, ACTIVITY_MANAGER, "/usr/bin/plasmashell", "/usr/bin/kded5")
               if not os.path.exists(path)]
    if missing:
        return ", ".join(missing) + " not installed (scripts/bootstrap.sh test)"
    # Plasma 6 (Debian 13) starts XWayland only for a first X client and renamed its services. The
    # version from the package: kwin_wayland itself cannot run here without its copy (see above).
    version = subprocess.run(["dpkg-query", "-W", "-f=${Version}", "kwin-wayland"], capture_output=True,
                             text=True, timeout=60).stdout.split(":")[-1].split("-")[0]
    if version.split(".")[0].isdigit() and int(version.split(".")[0]) >= 6:
        return f"KWin {version}: this test drives Plasma 5.27 (Debian 12), not Plasma 6"
    return None


class PlasmaDesktop(Desktop):
    # kglobalshortcutsrc as the session starts with it (None: none yet).
    global_shortcuts = None

    def start(self):
        self.scripts = 0
        self.env.update(XDG_CURRENT_DESKTOP="KDE", XDG_SESSION_TYPE="wayland", KDE_FULL_SESSION="true",
                        KDE_SESSION_VERSION="5", QT_QPA_PLATFORM="wayland")
        self.env.pop("NO_AT_BRIDGE")
        bus = self.spawn_logged("dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1",
                                stdout=subprocess.PIPE, text=True)
        address = bus.stdout.readline().strip()
        if not address:
            self.ended(bus)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address
        self.bus = Gio.DBusConnection.new_for_address_sync(
            address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
            None, None)

        applications = self.data_home / "applications"
        applications.mkdir(parents=True)
        # KWin offers fake input only to a program a desktop file grants it to.
        (applications / "quillbox-test-fake-input.desktop").write_text(
            "[Desktop Entry]\nType=Application\nName=Quillbox test input\nNoDisplay=true\n"
            f"Exec={binary('QUILLBOX_FAKE_INPUT_BIN')}\nX-KDE-Wayland-Interfaces=org_kde_kwin_fake_input\n")
        # Anything that asks for System Settings (the portal's BindShortcuts) runs this instead.
        self.settings_log = self.root / "settings-opened"
        recorder = self.root / "record-settings"
        recorder.write_text(f'#!/bin/sh\nprintf "%s\\n" "$*" >> "{self.settings_log}"\n')
        recorder.chmod(0o755)
        (applications / "systemsettings.desktop").write_text(
            f"[Desktop Entry]\nType=Application\nName=System Settings\nExec={recorder} %u\n"
            "MimeType=x-scheme-handler/systemsettings;\n")
        (applications / "kcm_keys.desktop").write_text(
            f"[Desktop Entry]\nType=Application\nName=Shortcuts\nExec={recorder} kcm_keys\nNoDisplay=true\n")
        config = self.home / ".config"
        config.mkdir(parents=True, exist_ok=True)
        (config / "mimeapps.list").write_text(
            "[Default Applications]\nx-scheme-handler/systemsettings=systemsettings.desktop\n")
        # No screen locker to take the keys, no welcome or splash screens.
        (config / "kscreenlockerrc").write_text("[Daemon]\nAutolock=false\nLockOnResume=false\n")
        if self.global_shortcuts:
            (config / "kglobalshortcutsrc").write_text(self.global_shortcuts)

        kwin = self.root / "kwin_wayland"
        shutil.copy(KWIN, kwin)  # the copy has no file capabilities
        socket = "wayland-quillbox"
        self.kwin_log = self.root / "kwin_wayland.log"
        self.kwin_process = self.spawn_logged(str(kwin), "--virtual", "--xwayland", "--no-lockscreen", "--socket", socket,
                                      "--width", "1280", "--height", "800")
        self.wait_name("org.kde.KWin", self.kwin_process)
        wait_for(lambda: (self.root / socket).exists(), "KWin's socket")
        self.env["WAYLAND_DISPLAY"] = socket
        self.use_xwayland(self.kwin_process, "KWin's XWayland")
        wait_for(lambda: self.x.run("xprop", "-root", "-len", "0", check=False) != "" or None, "XWayland")
        # What the bus starts on demand sees the same session.
        subprocess.run(["dbus-update-activation-environment", *[
            name for name in ("WAYLAND_DISPLAY", "DISPLAY", "XDG_CURRENT_DESKTOP", "XDG_SESSION_TYPE",
                              "KDE_FULL_SESSION", "KDE_SESSION_VERSION", "QT_QPA_PLATFORM", "XDG_RUNTIME_DIR",
                              "HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME")]],
                       env=self.env, check=True, timeout=TIMEOUT)

        self.wait_name("org.kde.kded5", self.spawn_logged("kded5"))
        self.wait_name("org.kde.StatusNotifierWatcher", None)
        self.wait_name("org.kde.ActivityManager", self.spawn_logged(ACTIVITY_MANAGER))
        self.wait_name("org.freedesktop.impl.portal.desktop.kde", self.spawn_logged(PORTAL_KDE))
        self.wait_name("org.freedesktop.portal.Desktop", self.spawn_logged(PORTAL))
        plasma = self.spawn_logged("plasmashell", "--no-respawn")
        self.wait_name("org.kde.plasmashell", plasma)
        # The tray is up once Plasma is the StatusNotifier host.
        wait_for(lambda: self.watcher_property("IsStatusNotifierHostRegistered"), "Plasma's system tray")

    def stop(self):
        self.stop_with_descendants()

    def wait_name(self, name, process):
        def owned():
            if process is not None and process.poll() is not None:
                self.ended(process)
            return self.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                             "NameHasOwner", GLib.Variant("(s)", (name,)))[0]
        wait_for(owned, name, timeout=TIMEOUT * 2)

    def call(self, name, path, interface, method, parameters=None):
        return self.bus.call_sync(name, path, interface, method, parameters, None, Gio.DBusCallFlags.NONE,
                                  int(TIMEOUT * 1000), None).unpack()

    def watcher_property(self, name):
        return self.call("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties",
                         "Get", GLib.Variant("(ss)", ("org.kde.StatusNotifierWatcher", name)))[0]

    def kwin(self, expression):
        """The JSON value of `expression`, evaluated by a KWin script; KWin prints it into its log."""
        self.scripts += 1
        marker = f"quillbox-report-{self.scripts}"
        script = self.root / f"{marker}.js"
        script.write_text(f'print("{marker} " + JSON.stringify({expression}));\n')
        (number,) = self.call("org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting", "loadScript",
                              GLib.Variant("(ss)", (str(script), marker)))
        self.call("org.kde.KWin", f"/{number}", "org.kde.kwin.Script", "run")

        def reported():
            for line in self.kwin_log.read_text(errors="replace").splitlines():
                if f"{marker} " in line:
                    return line.split(f"{marker} ", 1)[1]
            return None
        value = wait_for(reported, "the KWin script's report")
        self.call("org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting", "unloadScript", GLib.Variant("(s)", (marker,)))
        return json.loads(value)

    def windows(self):
        return self.kwin(WINDOWS)

    def window(self, caption):
        return next((w for w in self.windows() if w["caption"] == caption), None)

    def plasma(self, script):
        """Runs a Plasma desktop script in plasmashell; returns what it printed."""
        return self.call("org.kde.plasmashell", "/PlasmaShell", "org.kde.PlasmaShell", "evaluateScript",
                         GLib.Variant("(s)", (script,)))[0]

    def input(self, *commands):
        if not hasattr(self, "fake_input"):
            self.fake_input = self.spawn(binary("QUILLBOX_FAKE_INPUT_BIN"), stdin=subprocess.PIPE,
                                         stdout=subprocess.PIPE, text=True)
            if self.fake_input.stdout.readline().strip() != "ready":
                raise AssertionError("the fake-input client did not start")
        for command in commands:
            self.fake_input.stdin.write(command + "\n")
            self.fake_input.stdin.flush()
            if self.fake_input.stdout.readline().strip() != "ok":
                raise AssertionError(f"the fake-input client failed at {command!r}")

    def keys(self, *names):
        """Presses the keys in turn, then lets them go in reverse."""
        codes = [KEY_CODES[name] for name in names]
        self.input(*[f"key {code} press" for code in codes], *[f"key {code} release" for code in reversed(codes)])

    def click(self, x, y):
        self.input(f"move {x} {y}", f"button {BTN_LEFT} press", f"button {BTN_LEFT} release")

    def settings_opened(self):
        return self.settings_log.read_text().splitlines() if self.settings_log.exists() else []
