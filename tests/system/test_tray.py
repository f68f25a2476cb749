"""The tray icon over D-Bus: a fake StatusNotifierWatcher stands in for the panel."""

import json
import subprocess
from pathlib import Path

import pytest
from gi.repository import Gio, GLib

from harness import TIMEOUT, Quillbox, ServiceLines, record_events, wait_for

ITEM_INTERFACE = "org.kde.StatusNotifierItem"
MENU_INTERFACE = "com.canonical.dbusmenu"
FAKE_WATCHER = Path(__file__).with_name("fake_watcher.py")


class FakeWatcher:
    """fake_watcher.py on the desktop's bus; its report lines read as they come."""

    def __init__(self, desktop):
        self.process = desktop.spawn("/usr/bin/python3", str(FAKE_WATCHER), stdout=subprocess.PIPE, text=True)
        self.lines = ServiceLines(self.process, "the watcher")
        self.expect("ready")

    def expect(self, prefix):
        """The next report line, which must start with `prefix`."""
        line = self.lines.next_line().strip()
        assert line.startswith(prefix), line
        return line

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=5)


class Bus:
    def __init__(self, desktop):
        self.connection = Gio.DBusConnection.new_for_address_sync(
            desktop.env["DBUS_SESSION_BUS_ADDRESS"],
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
            None, None)

    def call(self, name, path, interface, method, args=None, reply=None):
        value = self.connection.call_sync(name, path, interface, method, args,
                                          GLib.VariantType(reply) if reply else None,
                                          Gio.DBusCallFlags.NONE, int(TIMEOUT * 1000), None)
        return value.unpack() if value is not None else None

    def property(self, name, path, interface, prop):
        return self.call(name, path, "org.freedesktop.DBus.Properties", "Get",
                         GLib.Variant("(ss)", (interface, prop)), "(v)")[0]

    def has_owner(self, name):
        return self.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                         GLib.Variant("(s)", (name,)), "(b)")[0]


class Tray:
    """The registered item as a host sees it."""

    def __init__(self, bus, registered_line):
        _, self.name, self.path = registered_line.split()
        self.bus = bus
        self.menu_path = bus.property(self.name, self.path, ITEM_INTERFACE, "Menu")

    def item(self, prop):
        return self.bus.property(self.name, self.path, ITEM_INTERFACE, prop)

    def activate(self):
        self.bus.call(self.name, self.path, ITEM_INTERFACE, "Activate", GLib.Variant("(ii)", (10, 10)))

    def secondary_activate(self):
        self.bus.call(self.name, self.path, ITEM_INTERFACE, "SecondaryActivate", GLib.Variant("(ii)", (10, 10)))

    def layout(self):
        revision, root = self.bus.call(self.name, self.menu_path, MENU_INTERFACE, "GetLayout",
                                       GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
        return root

    def menu_ids(self):
        """Label -> dbusmenu id, read from the layout the way a host does."""
        _, _, children = self.layout()
        return {props["label"]: item_id for item_id, props, _ in children if "label" in props}

    def click(self, label):
        item_id = self.menu_ids()[label]
        self.bus.call(self.name, self.menu_path, MENU_INTERFACE, "Event",
                      GLib.Variant("(isvu)", (item_id, "clicked", GLib.Variant("i", 0), 0)))


@pytest.fixture
def watcher(desktop):
    fake = FakeWatcher(desktop)
    yield fake
    if fake.process.poll() is None:
        fake.stop()


@pytest.fixture
def tray_app(desktop, watcher):
    program = Quillbox(desktop)
    try:
        program.connect()
        tray = Tray(Bus(desktop), watcher.expect("registered"))
        yield program, tray
    finally:
        program.stop()


def expansion_state(program):
    return program.hook.bridge("main", json.dumps({"op": "expansion_state", "args": {}}))["ok"]


def hide_main(program):
    assert "ok" in program.hook.bridge("main", json.dumps({"op": "window.hide", "args": {}}))


def test_item_registers_with_the_quillbox_identity_and_icon(tray_app):
    _, tray = tray_app
    assert tray.name.startswith("org.kde.StatusNotifierItem-") and tray.path == "/StatusNotifierItem"
    assert tray.item("Id") == "quillbox-tray"
    assert tray.item("Category") == "ApplicationStatus"
    assert tray.item("Status") == "Active"
    assert tray.item("ItemIsMenu") is False
    assert tray.item("ToolTip")[2] == "Quillbox · expansor de texto"

    pixmaps = tray.item("IconPixmap")
    sizes = [(width, height) for width, height, _ in pixmaps]
    assert sizes[0] == (16, 16) and max(sizes) >= (32, 32)
    for width, height, data in pixmaps:
        assert len(data) == width * height * 4

    # ARGB in network byte order: alpha first. The corner is transparent, the rim charcoal,
    # the middle of the cross white and the dot at the lower right blue.
    width, _, data = pixmaps[0]
    def pixel(x, y):
        return tuple(data[(y * width + x) * 4:(y * width + x) * 4 + 4])
    assert pixel(0, 0)[0] == 0
    assert pixel(8, 1) == (0xFF, 0x1D, 0x1D, 0x1F)
    assert pixel(7, 7)[0] == 0xFF and min(pixel(7, 7)[1:]) >= 0xE0
    assert pixel(12, 12) == (0xFF, 0x00, 0x85, 0xFF)


def test_menu_layout_lists_the_seven_entries_in_order(tray_app):
    _, tray = tray_app
    root_id, root_props, children = tray.layout()
    assert root_id == 0 and root_props["children-display"] == "submenu"
    entries = [props.get("label", props.get("type")) for _, props, _ in children]
    assert entries == ["Pausar expansión", "separator", "Abrir gestor", "Búsqueda rápida (Ctrl+Espacio)",
                       "separator", "Acerca de Quillbox", "Salir"]
    assert all(props.get("enabled", True) and "toggle-type" not in props and "icon-name" not in props
               and "shortcut" not in props for _, props, _ in children)


def test_menu_answers_the_other_calls_hosts_make(tray_app):
    program, tray = tray_app
    ids = tray.menu_ids()
    call = lambda method, args, reply=None: tray.bus.call(tray.name, tray.menu_path, MENU_INTERFACE, method,
                                                          GLib.Variant(*args), reply)
    assert tray.bus.property(tray.name, tray.menu_path, MENU_INTERFACE, "Version") >= 3
    assert call("AboutToShow", ("(i)", (0,)), "(b)") == (False,)
    assert call("GetProperty", ("(is)", (ids["Salir"], "label")), "(v)") == ("Salir",)
    groups = call("GetGroupProperties", ("(aias)", ([ids["Abrir gestor"], 99], ["label"])), "(a(ia{sv}))")[0]
    assert groups == [(ids["Abrir gestor"], {"label": "Abrir gestor"})]
    assert call("AboutToShowGroup", ("(ai)", ([0, 99],)), "(aiai)") == ([], [99])

    # A click by EventGroup counts like one by Event; unknown ids come back as errors.
    errors = call("EventGroup", ("(a(isvu))", ([(ids["Pausar expansión"], "clicked", GLib.Variant("i", 0), 0),
                                                (99, "clicked", GLib.Variant("i", 0), 0)],)), "(ai)")
    assert errors == ([99],)
    wait_for(lambda: expansion_state(program) is False, "the flag to turn off")
    with pytest.raises(GLib.Error):
        call("Event", ("(isvu)", (99, "clicked", GLib.Variant("i", 0), 0)))
    # Hover and open/close events change nothing.
    call("Event", ("(isvu)", (ids["Salir"], "hovered", GLib.Variant("i", 0), 0)))
    program.hook.ok(op="ping")  # answered only after the hover has been handled
    assert program.process.poll() is None


@pytest.mark.parametrize("state", ["hidden", "minimized", "behind"])
def test_activate_shows_restores_and_focuses_main(tray_app, desktop, state):
    program, tray = tray_app
    x = desktop.x
    main = program.hook.xid("main")
    if state == "hidden":
        hide_main(program)
        wait_for(lambda: not x.is_viewable(main), "main to hide")
    elif state == "minimized":
        x.run("xdotool", "windowminimize", "--sync", str(main))
        wait_for(lambda: "_NET_WM_STATE_HIDDEN" in x.wm_states(main), "main to minimize")
    else:
        program.hook.ok(op="toggle_quick")
        quick = program.hook.xid("quick")
        wait_for(lambda: x.active_window() == quick, "quick to take focus")

    tray.activate()
    wait_for(lambda: x.is_viewable(main), "main to show")
    wait_for(lambda: x.active_window() == main, "main to take focus")
    assert "_NET_WM_STATE_HIDDEN" not in x.wm_states(main)


def test_context_menu_opens_at_the_pointer_and_its_items_work(tray_app, desktop):
    # Hosts that leave the menu to the item call ContextMenu; the menu then comes from GTK.
    program, tray = tray_app
    x = desktop.x
    main = program.hook.xid("main")
    hide_main(program)
    wait_for(lambda: not x.is_viewable(main), "main to hide")
    x.run("xdotool", "mousemove", "300", "200")
    tray.bus.call(tray.name, tray.path, ITEM_INTERFACE, "ContextMenu", GLib.Variant("(ii)", (300, 200)))

    def menu_at_pointer():
        for line in x.run("xwininfo", "-root", "-children").splitlines():
            fields = line.split()
            if fields and fields[0].startswith("0x") and "+30" in line and x.is_viewable(int(fields[0], 16)):
                geometry = [f for f in fields if "x" in f and "+" in f][0]
                left, top = (int(v) for v in geometry.split("+")[1:3])
                if abs(left - 300) <= 2 and abs(top - 200) <= 2:
                    return True
        return False
    wait_for(menu_at_pointer, "the menu at the pointer")
    assert not x.is_viewable(main)

    # Down to the first item, past the separator to "Abrir gestor".
    x.run("xdotool", "key", "Down", "Down", "Return")
    wait_for(lambda: x.active_window() == main, "main to show focused")
    assert not menu_at_pointer()


def test_middle_click_does_nothing(tray_app, desktop):
    program, tray = tray_app
    main = program.hook.xid("main")
    hide_main(program)
    wait_for(lambda: not desktop.x.is_viewable(main), "main to hide")
    tray.secondary_activate()
    program.hook.ok(op="ping")  # the call above has been handled once this answers
    assert not desktop.x.is_viewable(main)


def test_pause_expansion_twice_leaves_the_flag_as_it_was(tray_app):
    program, tray = tray_app
    assert expansion_state(program) is True
    tray.click("Pausar expansión")
    wait_for(lambda: expansion_state(program) is False, "the flag to turn off")
    tray.click("Pausar expansión")
    wait_for(lambda: expansion_state(program) is True, "the flag to turn back on")
    assert tray.menu_ids()["Pausar expansión"] == 1  # the text never changes


def test_open_and_quick_items_bring_up_their_windows(tray_app, desktop):
    program, tray = tray_app
    x = desktop.x
    main, quick = program.hook.xid("main"), program.hook.xid("quick")
    hide_main(program)
    wait_for(lambda: not x.is_viewable(main), "main to hide")
    tray.click("Abrir gestor")
    wait_for(lambda: x.active_window() == main, "main to show focused")

    tray.click("Búsqueda rápida (Ctrl+Espacio)")
    wait_for(lambda: x.active_window() == quick, "quick to show focused")
    tray.click("Búsqueda rápida (Ctrl+Espacio)")
    wait_for(lambda: not x.is_viewable(quick), "quick to hide")


def test_about_raises_main_and_its_page_hears_the_event(tray_app, desktop):
    program, tray = tray_app
    x = desktop.x
    main = program.hook.xid("main")
    about_payloads = record_events(program.hook, "main", "quillbox://show-about")
    x.run("xdotool", "windowminimize", "--sync", str(main))
    wait_for(lambda: "_NET_WM_STATE_HIDDEN" in x.wm_states(main), "main to minimize")

    tray.click("Acerca de Quillbox")
    wait_for(lambda: x.active_window() == main, "main to come up focused")
    assert wait_for(about_payloads, "the event") == [None]
    title = wait_for(lambda: program.hook.eval("main", "return document.querySelector('.modal__title')?.textContent"),
                     "the About dialog")
    assert title.startswith("Hecho para resolver")


def test_quit_ends_with_status_zero_and_the_item_leaves_the_bus(tray_app, watcher):
    program, tray = tray_app
    tray.click("Salir")
    assert program.wait_exit() == 0
    watcher.expect("unregistered")
    assert not tray.bus.has_owner(tray.name)


def test_without_a_watcher_it_starts_and_registers_once_one_appears(quillbox, desktop):
    # No watcher: the XEmbed icon stands in (openbox has no tray to embed it) and start-up succeeds.
    assert quillbox.process.poll() is None
    assert quillbox.stderr() == ""
    late = FakeWatcher(desktop)
    tray = Tray(Bus(desktop), late.expect("registered"))
    assert tray.item("Id") == "quillbox-tray"

    # A panel restart: a new watcher gets the item again.
    late.stop()
    again = FakeWatcher(desktop)
    again.expect("registered")
    tray.activate()
    wait_for(lambda: desktop.x.active_window() == quillbox.hook.xid("main"), "main to answer the new host")


def test_without_a_session_bus_it_still_starts(desktop):
    program = Quillbox(desktop, extra_env={"DBUS_SESSION_BUS_ADDRESS": f"unix:path={desktop.root}/no-bus"})
    try:
        program.connect()
        assert program.process.poll() is None
        assert "error al arrancar" not in program.stderr()
    finally:
        program.stop()
