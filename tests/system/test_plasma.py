"""Quillbox on KDE Plasma 5.27 under Wayland: the real KWin, portal and panel (plasma_desktop.py).
Ctrl+Space is bound through the desktop's global-shortcuts portal without System Settings coming
up, KWin's key reaches quick search, the tray's left click brings the manager forward with the
panel's activation token, and a key someone else holds is reported."""

import json
import subprocess
import sys

import pytest

from harness import Quillbox, desktop_session, wait_for
from plasma_desktop import PlasmaDesktop, unavailable

pytestmark = pytest.mark.skipif(unavailable() is not None, reason=unavailable() or "")

MAIN, QUICK, OTHER = "Quillbox", "Quillbox · Búsqueda rápida", "Otro programa"
# Another program's window over the whole screen, the one the user is working in.
OTHER_PROGRAM = f"""
import gi
gi.require_version("Gtk", "3.0")
from gi.repository import Gtk
window = Gtk.Window(title={OTHER!r})
window.set_default_size(1280, 800)
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()
"""
CONFLICT = ("Quillbox: Ctrl+Espacio ya lo usa otro programa (KWin: Toggle Overview) y el escritorio dejó la búsqueda rápida sin atajo; libera "
            "la tecla o elige otra en los atajos del escritorio; la búsqueda rápida sigue disponible en el menú del "
            "icono de Quillbox en la bandeja\n")

# Only the system tray in the panel, so that Quillbox's icon, the first of its items, sits in its
# first cell. Prints that cell's centre on the screen.
TRAY_ONLY = """
var panel = panels()[0];
panel.widgets().forEach(function (w) { if (w.type !== "org.kde.plasma.systemtray") w.remove(); });
"""
TRAY_CELL = """
var panel = panels()[0];
var tray = panel.widgets("org.kde.plasma.systemtray")[0].geometry;
print(JSON.stringify([tray.x, tray.y, tray.width, tray.height]));
"""


@pytest.fixture(scope="module")
def plasma():
    with desktop_session(prefix="quillbox-plasma-", kind=PlasmaDesktop) as desktop:
        desktop.plasma(TRAY_ONLY)
        yield desktop


@pytest.fixture(scope="module")
def quillbox(plasma):
    program = Quillbox.started(plasma)
    yield program
    program.stop()


@pytest.fixture(scope="module")
def other(plasma, quillbox):
    """Another program's window, started after Quillbox and covering it; `other()` gives it the
    focus with a click, as the user would."""
    process = plasma.spawn(sys.executable, "-c", OTHER_PROGRAM, stderr=subprocess.DEVNULL)
    window = wait_for(lambda: plasma.window(OTHER), "the other program's window")

    def focus():
        # Near its left edge, which the manager (centred, narrower) leaves uncovered.
        plasma.click(window["x"] + 40, window["y"] + window["height"] // 2)
        wait_for(lambda: shown(plasma, OTHER), "the other program focused")
    yield focus
    process.terminate()
    process.wait()


def shown(desktop, caption):
    window = desktop.window(caption)
    return window if window and window["shown"] and window["active"] else None


def test_ctrl_space_is_bound_through_the_portal_and_toggles_quick_search_borderless_and_focused(plasma, quillbox,
                                                                                                other):
    assert quillbox.hook.ok(op="display") == "wayland"
    other()
    plasma.keys("ctrl", "space")
    quick = wait_for(lambda: shown(plasma, QUICK), "quick shown and focused")
    # No title bar from KWin: the frame is the page's own size.
    assert (quick["width"], quick["height"]) == (560, 360)
    area = plasma.kwin("(a => [a.x, a.y, a.width, a.height])(workspace.clientArea(KWin.MaximizeArea, "
                       "workspace.activeScreen, workspace.currentDesktop))")
    assert (quick["x"] - area[0], quick["y"] - area[1]) == ((area[2] - 560) // 2, (area[3] - 360) // 2)
    wait_for(lambda: quillbox.hook.eval("quick", "return document.hasFocus()") is True, "the quick page focused")

    plasma.keys("ctrl", "space")
    wait_for(lambda: plasma.window(QUICK) is None, "quick hidden by the second press")
    # Bound at once, with nothing to say and no System Settings opened on the way.
    assert quillbox.stderr() == ""
    assert plasma.settings_opened() == []


@pytest.mark.parametrize("hidden_by", ["another window", "minimising"])
def test_a_left_click_on_the_tray_icon_brings_the_manager_forward(plasma, quillbox, other, hidden_by):
    items = wait_for(lambda: plasma.watcher_property("RegisteredStatusNotifierItems"), "the icon in Plasma's tray")
    assert [item.split("/")[0] for item in items] == [f"org.kde.StatusNotifierItem-{quillbox.process.pid}-1"]
    other()
    if hidden_by == "minimising":
        plasma.kwin(f"workspace.clientList().filter(c => c.caption === {MAIN!r}).map(c => {{ c.minimized = true; }})")
        wait_for(lambda: plasma.window(MAIN)["minimized"], "the manager minimised")

    panel = next(w for w in plasma.windows() if w["caption"] == "Plasma")
    x, y, _, height = json.loads(plasma.plasma(TRAY_CELL))
    plasma.click(panel["x"] + x + height // 2, panel["y"] + y + height // 2)
    wait_for(lambda: shown(plasma, MAIN), "the manager restored, in front and focused")


class CtrlSpaceTaken(PlasmaDesktop):
    # KWin's own Overview on Ctrl+Space, as a user may have set it.
    global_shortcuts = "[kwin]\nOverview=Ctrl+Space,Meta+W,Toggle Overview\n"


def test_ctrl_space_held_by_another_program_is_reported_and_quillbox_keeps_running():
    """The portal claims the key at the first start and gives an empty trigger at the next: both
    are reported."""
    with desktop_session(prefix="quillbox-plasma-", kind=CtrlSpaceTaken) as desktop:
        for _ in ("first start", "next start"):
            (desktop.root / "hook.sock").unlink(missing_ok=True)
            program = Quillbox.started(desktop)
            try:
                wait_for(lambda: CONFLICT in program.stderr(), "the conflict reported")
                assert program.stderr() == CONFLICT
                assert program.process.poll() is None
            finally:
                program.stop()
        assert desktop.settings_opened() == []
