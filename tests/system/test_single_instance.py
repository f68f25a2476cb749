"""One Quillbox per session: the session-bus name com.harrowlake.quillbox with
org.freedesktop.Application, reached by a second start and by `gapplication action`."""

import subprocess
import time

from harness import TIMEOUT, binary, wait_for

APP_ID = "com.harrowlake.quillbox"
ALREADY_RUNNING = "error al arrancar Quillbox: Quillbox ya está en marcha en esta sesión; se muestra su gestor\n"


def gapplication(desktop, *args):
    return subprocess.run(["gapplication", "action", APP_ID, *args], env=desktop.env, capture_output=True,
                          text=True, timeout=TIMEOUT)


def minimize(desktop, window):
    desktop.x.run("xdotool", "windowminimize", str(window))
    wait_for(lambda: not desktop.x.is_viewable(window), "the window to be minimised")


def test_second_start_shows_the_running_manager_with_its_startup_id_and_fails(quillbox, desktop):
    x = desktop.x
    main = quillbox.hook.xid("main")
    assert x.property(main, "WM_CLASS") == f'"{APP_ID}", "{APP_ID}"'
    minimize(desktop, main)

    startup_id = "test-launcher-42"
    second = subprocess.run([binary("QUILLBOX_BIN")], env=dict(desktop.env, DESKTOP_STARTUP_ID=startup_id),
                            capture_output=True, text=True, timeout=TIMEOUT * 2)
    assert (second.returncode, second.stderr) == (1, ALREADY_RUNNING)
    wait_for(lambda: x.is_viewable(main), "the running copy's manager")
    # The launch's id went to the running copy, which completes it for the desktop.
    leader = x.run("xprop", "-id", str(main), "WM_CLIENT_LEADER").split("#", 1)[1].strip()
    assert x.property(leader, "_NET_STARTUP_ID") == f'"{startup_id}"'
    assert quillbox.hook.ok(op="ping") == ["main", "quick"]  # still the only windows, still running


def test_gapplication_actions_reach_the_running_copy(quillbox, desktop):
    x = desktop.x
    main, quick = quillbox.hook.xid("main"), quillbox.hook.xid("quick")
    done = gapplication(desktop, "quick-search")
    assert done.returncode == 0, done.stderr
    wait_for(lambda: x.is_viewable(quick) and x.active_window() == quick, "quick search, focused")
    # A second press, as far after the first as a person's: calls closer together are one.
    time.sleep(0.15)
    assert gapplication(desktop, "quick-search").returncode == 0
    wait_for(lambda: not x.is_viewable(quick), "quick search to toggle away")

    minimize(desktop, main)
    assert gapplication(desktop, "show-manager").returncode == 0
    wait_for(lambda: x.is_viewable(main) and x.active_window() == main, "the manager, focused")

    refused = gapplication(desktop, "no-such-action")
    assert refused.returncode != 0 and "no-such-action" in refused.stderr
    opened = subprocess.run(["gdbus", "call", "--session", "--dest", APP_ID, "--object-path", "/com/harrowlake/quillbox",
                             "--method", "org.freedesktop.Application.Open", "['file:///tmp/x']", "{}"],
                            env=desktop.env, capture_output=True, text=True, timeout=TIMEOUT)
    assert opened.returncode != 0 and "no abre archivos" in opened.stderr
    assert quillbox.process.poll() is None and quillbox.stderr() == ""
