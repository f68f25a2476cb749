"""Quillbox on GNOME Shell 43 under Wayland, with the AppIndicator extension: the real shell, its
panel and its keys (gnome_desktop.py). GNOME 43 offers no global-shortcuts portal, so Quillbox runs
through XWayland, says once that its own grab hears X programs only, and Ctrl+Space reaches quick
search through the desktop key the README describes."""

import os

import pytest
from gi.repository import GLib

from gnome_desktop import GnomeDesktop, unavailable
from harness import Quillbox, desktop_session, wait_for

pytestmark = pytest.mark.skipif(unavailable() is not None, reason=unavailable() or "")

APP_ID = "com.harrowlake.quillbox"
MAIN, QUICK = "Quillbox", "Quillbox · Búsqueda rápida"
NOTICE = ("Quillbox: este escritorio Wayland no ofrece el portal de atajos globales: Ctrl+Espacio solo se oye en "
          "los programas X11; la búsqueda rápida sigue disponible en el menú del icono de Quillbox en la bandeja\n")

# The panel's button for Quillbox's StatusNotifierItem, found by the item's id.
INDICATOR = """Object.values(Main.panel.statusArea).find(a => a && a._indicator && a._indicator.id === 'quillbox-tray')"""


@pytest.fixture(scope="module")
def gnome():
    with desktop_session(prefix="quillbox-gnome-", kind=GnomeDesktop) as desktop:
        desktop.custom_ctrl_space(f"gapplication action {APP_ID} quick-search")
        yield desktop


@pytest.fixture(scope="module")
def quillbox(gnome):
    program = Quillbox(gnome)
    try:
        yield program.connect()
    finally:
        program.stop()


def indicator(gnome):
    return gnome.shell(f"""
        const item = {INDICATOR};
        if (!item) null; else {{
            const [x, y] = item.get_transformed_position();
            const [width, height] = item.get_transformed_size();
            // By the class's name: GNOME Shell 45 and later cannot load its modules through imports.ui.
            const separator = m => m.constructor.name === 'PopupSeparatorMenuItem';
            const items = item.menu._getMenuItems().map(m => separator(m) ? '-' : m.label.text);
            ({{x, y, width, height, visible: item.visible, open: item.menu.isOpen, items}});
        }}
    """)


def test_quillbox_runs_through_xwayland_and_says_once_what_ctrl_space_reaches(gnome, quillbox):
    assert quillbox.hook.ok(op="display") == "x11"
    assert quillbox.stderr() == NOTICE


def test_ctrl_space_as_the_desktop_key_toggles_quick_search_borderless_and_focused(gnome, quillbox):
    gnome.keys("Control_L", "space")
    quick = wait_for(lambda: (w := gnome.window(QUICK)) and w["shown"] and w["focused"] and w, "quick shown and focused")
    assert (quick["width"], quick["height"], quick["decorated"], quick["above"], quick["skip_taskbar"]) == \
        (560, 360, False, True, True)
    # Centred in the work area below the top bar.
    work_area = gnome.shell("const a = Main.layoutManager.getWorkAreaForMonitor(0); [a.x, a.y, a.width, a.height]")
    assert (quick["x"] - work_area[0], quick["y"] - work_area[1]) == \
        ((work_area[2] - 560) // 2, (work_area[3] - 360) // 2)
    wait_for(lambda: quillbox.hook.eval("quick", "return document.hasFocus()") is True, "the quick page focused")

    gnome.keys("Control_L", "space")
    wait_for(lambda: not (w := gnome.window(QUICK)) or not w["shown"], "quick hidden by the second press")
    manager = gnome.window(MAIN)
    assert manager["decorated"] and not manager["skip_taskbar"]


def test_the_tray_icon_carries_the_menu_and_a_double_click_brings_the_manager_forward(gnome, quillbox):
    entries = ["Pausar expansión", "-", "Abrir gestor", "Búsqueda rápida (Ctrl+Espacio)", "-", "Acerca de Quillbox",
               "Salir"]
    # The extension fills the menu in as it reads Quillbox's: the labels come after the entries.
    icon = wait_for(lambda: (i := indicator(gnome)) and i["visible"] and i["items"] == entries and i,
                    "the tray icon with its menu")
    gnome.shell(f"global.display.list_all_windows().find(w => w.get_title() === {MAIN!r}).minimize()")
    wait_for(lambda: gnome.window(MAIN)["minimized"], "the manager minimised")
    centre = (icon["x"] + icon["width"] // 2, icon["y"] + icon["height"] // 2)

    # The extension opens the menu on a single primary click; only a double click activates.
    gnome.click(*centre)
    wait_for(lambda: indicator(gnome)["open"], "the tray menu open")
    assert gnome.window(MAIN)["minimized"]
    gnome.shell(f"{INDICATOR}.menu.close()")
    wait_for(lambda: not indicator(gnome)["open"], "the tray menu closed")

    gnome.click(*centre, count=2)
    wait_for(lambda: (w := gnome.window(MAIN)) and w["shown"] and w["focused"], "the manager restored and focused")
    assert not indicator(gnome)["open"]


@pytest.mark.skipif(not os.path.exists("/usr/share/dbus-1/services/org.freedesktop.impl.portal.desktop.kde.service"),
                    reason="xdg-desktop-portal-kde not installed (scripts/bootstrap.sh test)")
def test_with_plasmas_portal_backend_beside_it_quillbox_still_takes_the_xwayland_route():
    """The portal then offers global shortcuts, taking them to Plasma's backend, which has none
    outside Plasma: every session fails, so Quillbox stays on X11 before its windows exist."""
    with desktop_session(prefix="quillbox-gnome-", kind=GnomeDesktop) as desktop:
        desktop.share_activation_environment()
        program = Quillbox(desktop)
        try:
            program.connect()
            try:
                (version,) = desktop.bus.call_sync(
                    "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                    "org.freedesktop.DBus.Properties", "Get",
                    GLib.Variant("(ss)", ("org.freedesktop.portal.GlobalShortcuts", "version")), None, 0, 5000,
                    None).unpack()
                assert version >= 1
            except GLib.Error as error:
                # xdg-desktop-portal 1.18 and later (Debian 13) choose backends by desktop: under GNOME
                # Plasma's is not asked, and the portal offers no global shortcuts at all.
                assert "No such interface" in error.message, error.message
            assert program.hook.ok(op="display") == "x11"
            assert program.stderr() == NOTICE
        finally:
            program.stop()
