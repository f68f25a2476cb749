"""Quillbox as a native Wayland client under weston, Ctrl+Space bound through a fake
GlobalShortcuts portal: what it prints for each answer of the desktop, that it keeps running, and
that the portal's Activated signal toggles quick search. Without a portal it is the X11 program of
the other system tests."""

import json
import subprocess
import time

import pytest

from harness import TIMEOUT, Quillbox, binary, desktop_session, record_events, wait_for
from pages import Quick
from wayland_desktop import FakePortal, WestonDesktop

APP_ID = "com.harrowlake.quillbox"
# Long enough for a wrongly handled signal to have shown quick.
SETTLE = 0.7


@pytest.fixture
def weston():
    with desktop_session(prefix="quillbox-wayland-", kind=WestonDesktop) as session:
        yield session


def start_bound(weston, running):
    """The stand-in portal and Quillbox on the desktop, once Quillbox has its shortcut."""
    portal = FakePortal(weston)
    running(portal)
    program = Quillbox.started(weston)
    running(program)
    portal.wait_session()
    portal.wait_line("list ")
    return portal, program


@pytest.fixture
def running():
    """Stops every program a test started on the desktop, newest first."""
    programs = []
    yield programs.append
    for program in reversed(programs):
        program.stop()


def quick_state(program):
    return program.hook.ok(op="state", window="quick")


def record_focus(program):
    """Records the quick page's window.focus events. The page subscribes to them as it mounts, which
    can still be under way when both pages have drawn, and the shell sends them only to a page that
    listens: the subscription is made here as well (the shell keeps one a page and event)."""
    listened = program.hook.bridge("quick", json.dumps({"op": "event.listen", "args": {"event": "window.focus"}}))
    assert "ok" in listened, listened
    return record_events(program.hook, "quick", "window.focus")


def wait_quick(program, shown):
    wanted = {"visible": True, "active": True} if shown else {"visible": False, "active": False}
    return wait_for(lambda: quick_state(program) == wanted, "quick " + ("shown and focused" if shown else "hidden"))


@pytest.mark.parametrize("bind, asks, notice", [
    # The shortcut named at CreateSession is bound there: BindShortcuts, which opens the desktop's
    # settings on such a portal, is never called.
    ("asked", False, None),
    ("other:Alt+K", False, "Ctrl+Espacio no está disponible; el escritorio asignó Alt+K a la búsqueda rápida"),
    ("conflict", False, "Ctrl+Espacio ya lo usa otro programa y el escritorio dejó la búsqueda rápida sin atajo"),
    # A portal with a consent dialog registers at BindShortcuts.
    ("dialog", True, None),
    ("refused", True, "no se permitió el atajo Ctrl+Espacio; la búsqueda rápida sigue disponible"),
])
def test_the_desktops_answer_is_reported_once_and_activated_toggles_quick(weston, running, bind, asks, notice):
    portal = FakePortal(weston, bind)
    running(portal)
    program = Quillbox.started(weston)
    running(program)
    assert program.hook.ok(op="display") == "wayland"

    # The application id goes to the registry before any other portal call, and the trial session
    # that showed the portal works is closed before Quillbox's own is made.
    assert portal.wait_line("register ").split()[1:4:2] == [APP_ID, "first"]
    probe = portal.wait_line("session ").split()
    assert (probe[1].endswith("/quillbox_probe"), probe[3]) == (True, "-")
    assert portal.wait_line("closed ").split()[1] == probe[1]
    session = portal.wait_session()
    assert session[3] == "quick-search"
    portal.wait_line("list ")
    if asks:
        assert portal.wait_line("bind ").split(" ", 2)[2] == 'quick-search "Búsqueda rápida" CTRL+space'
    if notice:
        wait_for(lambda: notice in program.stderr(), "the notice on standard error")

    focus = record_focus(program)
    portal.send("activate quick-search")
    wait_quick(program, shown=True)
    assert wait_for(focus, "the page to hear its focus") == [True]
    portal.send("activate quick-search")
    wait_quick(program, shown=False)

    assert program.process.poll() is None
    if not asks:
        assert portal.seen("bind ") == []
    lines = program.stderr().splitlines()
    if notice:
        assert len(lines) == 1 and notice in lines[0], lines
    else:
        assert lines == []


def test_a_portal_that_cannot_make_a_session_leaves_quillbox_on_x11(weston, running):
    """A portal frontend may offer GlobalShortcuts with no backend behind it: Quillbox then takes the
    X11 route before any window exists, and its grab hears Ctrl+Space."""
    portal = FakePortal(weston, "no-session")
    running(portal)
    program = Quillbox.started(weston)
    running(program)
    assert program.hook.ok(op="display") == "x11"
    weston.x.run("xdotool", "key", "ctrl+space")
    wait_for(lambda: quick_state(program)["visible"], "quick shown by the X grab")
    assert portal.seen("session ")[0].split()[1].endswith("/quillbox_probe")
    assert program.stderr() == ""


@pytest.mark.parametrize("token", ["", "quillbox-test-token"])
def test_activated_with_or_without_a_token_shows_quick_focused(weston, running, token):
    portal, program = start_bound(weston, running)
    portal.send(f"activate quick-search {token}".strip())
    wait_quick(program, shown=True)
    # The web process hears of the window's focus a little after the window has it.
    wait_for(lambda: program.hook.eval("quick", "return document.hasFocus()") is True, "the quick page focused")


def test_activated_from_another_program_or_for_another_shortcut_does_nothing(weston, running):
    portal, program = start_bound(weston, running)
    portal.send("forge quick-search")
    portal.wait_line("forged")
    portal.send("activate otro-atajo")
    portal.wait_line("activated otro-atajo")
    time.sleep(SETTLE)
    assert quick_state(program)["visible"] is False
    # The genuine signal still works, and was not preceded by a show from the forged one.
    portal.send("activate quick-search")
    wait_quick(program, shown=True)


def test_a_restarted_portal_gets_a_new_session_and_is_heard(weston, running):
    first, program = start_bound(weston, running)
    first.stop()

    second = FakePortal(weston)
    running(second)
    assert second.wait_line("register ").split()[1:4:2] == [APP_ID, "first"]
    second.wait_session()
    second.wait_line("list ")
    second.send("activate quick-search")
    wait_quick(program, shown=True)
    assert program.process.poll() is None
    assert program.stderr() == ""


def test_without_a_portal_quillbox_is_the_x11_program(weston, running):
    program = Quillbox.started(weston)
    running(program)
    assert program.hook.ok(op="display") == "x11"
    weston.x.run("xdotool", "key", "ctrl+space")
    wait_for(lambda: quick_state(program)["visible"], "quick shown by the X grab")
    # Xvfb is not XWayland: nothing unusual to report.
    assert program.stderr() == ""


def test_ctrl_space_through_the_portal_copies_a_snippet_to_the_wayland_clipboard(weston, running):
    weston.store_path.parent.mkdir(parents=True)
    weston.store_path.write_text(json.dumps({"snippets": [{
        "id": "0b6c3f8e-5f0a-4f43-9d59-8a0a2f1d2b11", "abbreviation": ";wl", "content": "hola desde Wayland",
        "name": "Saludo", "group": "", "enabled": True,
        "created": "2026-01-10T09:00:00.000Z", "modified": "2026-01-10T09:00:00.000Z"}]}, indent=2))
    portal, program = start_bound(weston, running)

    portal.send("activate quick-search")
    wait_quick(program, shown=True)
    weston.x.type("wl")
    wait_for(lambda: Quick(program.hook).search_text() == "wl", "the typed query in quick")
    weston.x.run("xdotool", "key", "Return")
    wait_quick(program, shown=False)
    assert wait_for(weston.wayland_clipboard, "the snippet on the Wayland clipboard") == "hola desde Wayland"


def test_a_second_copy_on_wayland_fails_at_start_up_and_the_first_keeps_working(weston, running):
    portal, program = start_bound(weston, running)

    second = subprocess.run([binary("QUILLBOX_BIN")], env=weston.env, capture_output=True, text=True,
                            timeout=TIMEOUT * 2)
    assert (second.returncode, second.stderr) == (
        1, "error al arrancar Quillbox: Quillbox ya está en marcha en esta sesión; se muestra su gestor\n")

    portal.send("activate quick-search")
    wait_quick(program, shown=True)


def test_the_desktops_quick_search_action_shows_quick_focused_on_wayland(weston, running):
    """A key bound in the desktop runs `gapplication action`; the launch's token goes along as the focus
    request's token."""
    portal, program = start_bound(weston, running)
    done = subprocess.run(["gapplication", "action", APP_ID, "quick-search"],
                          env=dict(weston.env, XDG_ACTIVATION_TOKEN="token-42", DESKTOP_STARTUP_ID="token-42"),
                          capture_output=True, text=True, timeout=TIMEOUT)
    assert done.returncode == 0, done.stderr
    wait_quick(program, shown=True)


@pytest.mark.parametrize("portal, display, text", [
    (True, None, "no se pudo abrir la pantalla Wayland «no-such-socket», y la variable DISPLAY no está definida"),
    (False, None, "no se pudo abrir la pantalla: la variable DISPLAY no está definida; la sesión Wayland "
                  "«no-such-socket» no ofrece el portal de atajos globales"),
    (True, ":4711", "no se pudo abrir la pantalla Wayland «no-such-socket» ni la pantalla X11 «:4711»"),
])
def test_without_a_display_the_failure_names_the_wayland_display_and_the_x_one(weston, running, portal, display,
                                                                                 text):
    if portal:
        running(FakePortal(weston))
    env = dict(weston.env, WAYLAND_DISPLAY="no-such-socket")
    env.pop("DISPLAY")
    if display:
        env["DISPLAY"] = display
    done = subprocess.run([binary("QUILLBOX_BIN")], env=env, capture_output=True, text=True, timeout=TIMEOUT * 2)
    assert done.returncode != 0
    assert done.stderr.startswith("error al arrancar Quillbox: " + text), done.stderr
