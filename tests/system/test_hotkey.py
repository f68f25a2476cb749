"""Ctrl+Space through the X server, typed with xdotool the way a keyboard would."""

import subprocess
import time

import pytest

from harness import TIMEOUT, Quillbox, binary, record_events, wait_for

# Long enough for a wrongly grabbed combination, or a repeated press, to have shown up.
SETTLE = 0.7


def record_focus_changes(program):
    program.focus_changes = record_events(program.hook, "quick", "window.focus")


def focus_changes(program):
    return program.focus_changes()


def open_other_program(desktop):
    """An xev window in front, reporting the key events it gets."""
    log = open(desktop.root / "xev.log", "w")
    process = desktop.spawn("xev", "-event", "keyboard", "-name", "otro-programa", stdout=log)
    window = wait_for(lambda: desktop.x.run("xdotool", "search", "--name", "otro-programa", check=False).split(),
                      "the other program's window")[0]
    desktop.x.run("xdotool", "windowactivate", "--sync", window)
    wait_for(lambda: desktop.x.active_window() == int(window), "the other program to take focus")
    return process, int(window), desktop.root / "xev.log"


def test_ctrl_space_from_another_program_shows_quick_focused_and_again_hides_it(quillbox, desktop):
    x = desktop.x
    quick = quillbox.hook.xid("quick")
    _, other, _ = open_other_program(desktop)
    record_focus_changes(quillbox)

    x.run("xdotool", "key", "ctrl+space")
    wait_for(lambda: x.is_viewable(quick), "quick to show")
    wait_for(lambda: x.active_window() == quick, "quick to take focus from the other program")
    assert wait_for(lambda: focus_changes(quillbox), "the page to hear its focus") == [True]
    assert quillbox.hook.eval("quick", "return document.hasFocus()") is True

    x.run("xdotool", "key", "ctrl+space")
    wait_for(lambda: not x.is_viewable(quick), "quick to hide")
    wait_for(lambda: x.active_window() != quick, "focus to leave quick")


@pytest.mark.parametrize("lock", ["Caps_Lock", "Num_Lock"])
def test_lock_keys_do_not_disable_the_hotkey(quillbox, desktop, lock):
    x = desktop.x
    quick = quillbox.hook.xid("quick")
    x.run("xdotool", "key", lock)
    try:
        x.run("xdotool", "key", "ctrl+space")
        wait_for(lambda: x.active_window() == quick, "quick to show focused")
    finally:
        x.run("xdotool", "key", lock)


@pytest.mark.parametrize("combination", ["ctrl+shift+space", "ctrl+alt+space", "space", "super+space"])
def test_other_combinations_do_nothing(quillbox, desktop, combination):
    quick = quillbox.hook.xid("quick")
    record_focus_changes(quillbox)
    desktop.x.run("xdotool", "key", combination)
    time.sleep(SETTLE)
    assert not desktop.x.is_viewable(quick)
    assert focus_changes(quillbox) == []


def test_holding_ctrl_space_shows_quick_once(desktop):
    x = desktop.x
    assert "auto repeat:  on" in x.run("xset", "q")

    # First make sure the server really repeats the held combination: another program counts
    # the presses it gets while nothing grabs Ctrl+Space.
    xev, _, log = open_other_program(desktop)
    x.run("xdotool", "keydown", "ctrl+space")
    time.sleep(1.5)
    x.run("xdotool", "keyup", "ctrl+space")
    time.sleep(0.3)
    xev.terminate()
    xev.wait(timeout=5)
    presses = log.read_text().count("KeyPress event")
    # Ctrl once, Space at least once more than that.
    assert presses >= 5, f"the server sent {presses} presses; auto-repeat did not happen"

    program = Quillbox(desktop)
    try:
        program.connect()
        quick = program.hook.xid("quick")
        record_focus_changes(program)
        x.run("xdotool", "keydown", "ctrl+space")
        time.sleep(1.5)
        x.run("xdotool", "keyup", "ctrl+space")
        wait_for(lambda: x.active_window() == quick, "quick to show focused")
        time.sleep(SETTLE)
        assert x.is_viewable(quick)
        assert focus_changes(program) == [True]

        # Let go, press again: that is a new press and puts quick away.
        x.run("xdotool", "key", "ctrl+space")
        wait_for(lambda: not x.is_viewable(quick), "quick to hide on the next press")
    finally:
        program.stop()


def test_a_second_copy_that_cannot_reach_the_first_fails_on_the_hotkey_and_the_first_keeps_working(quillbox, desktop):
    # Without the session bus the second copy cannot hand over to the first; Ctrl+Space stops it.
    no_bus = dict(desktop.env, DBUS_SESSION_BUS_ADDRESS=f"unix:path={desktop.root}/no-bus")
    second = subprocess.run([binary("QUILLBOX_BIN")], env=no_bus, capture_output=True, text=True,
                            timeout=TIMEOUT * 2)
    assert second.returncode != 0
    assert "error al arrancar Quillbox" in second.stderr
    assert "Ctrl+Espacio" in second.stderr

    quick = quillbox.hook.xid("quick")
    desktop.x.run("xdotool", "key", "ctrl+space")
    wait_for(lambda: desktop.x.active_window() == quick, "the first copy's quick to show focused")
