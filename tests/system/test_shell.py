"""The real program under Xvfb and openbox: windows, pages, bridge and exit."""

import json
import os
import subprocess
import time
from pathlib import Path

import pytest

from harness import TIMEOUT, Quillbox, binary, record_events, wait_for, web_processes
import pages
from pages import Manager

ABOVE = "_NET_WM_STATE_ABOVE"
SKIP_TASKBAR = "_NET_WM_STATE_SKIP_TASKBAR"


def test_start_shows_main_focused_and_keeps_quick_hidden_above_and_off_the_taskbar(quillbox, desktop):
    x = desktop.x
    main, quick = quillbox.hook.xid("main"), quillbox.hook.xid("quick")
    assert x.is_viewable(main)
    wait_for(lambda: x.active_window() == main, "main to be focused")
    assert x.title(main) == "Quillbox"
    assert not ({ABOVE, SKIP_TASKBAR} & x.wm_states(main))
    assert x.geometry(main)[1] == (1024, 720)
    hints = x.run("xprop", "-id", str(main), "WM_NORMAL_HINTS")
    assert "program specified minimum size: 720 by 520" in hints
    for window in (main, quick):
        # The 16 x 16 default icon first, then the same picture larger; at every size the charcoal of
        # its middle row, fully opaque.
        raw = x.run("xprop", "-id", str(window), "-f", "_NET_WM_ICON", "32c", "=$0+", "_NET_WM_ICON")
        values = [int(value) for value in raw.split("=", 1)[1].split(",")]
        sizes, at = [], 0
        while at < len(values):
            width, height = values[at], values[at + 1]
            pixels = values[at + 2:at + 2 + width * height]
            assert len(pixels) == width * height
            assert pixels[width * (height // 2) + width // 8] == 0xFF1D1D1F, width
            sizes.append((width, height))
            at += 2 + width * height
        assert sizes == [(16, 16), (32, 32), (48, 48), (64, 64), (128, 128)]

    assert not x.is_viewable(quick)
    assert {ABOVE, SKIP_TASKBAR} <= x.wm_states(quick)
    assert x.title(quick) == "Quillbox · Búsqueda rápida"
    assert quillbox.hook.eval("quick", "return location.hash") == "#/quick"


def test_page_is_served_under_its_policy(quillbox):
    served = quillbox.hook.eval("main", """
        const page = await fetch('/index.html');
        const other = await fetch('/no/such/file');
        const style = await fetch('/assets/index-D1-UVdTo.css');
        return [page.headers.get('content-security-policy'), await other.text() === await page.clone().text(),
                other.headers.get('content-security-policy') !== null, style.headers.get('content-security-policy'),
                style.headers.get('content-type')];
    """)
    policy, unknown_path_gets_page, unknown_path_has_policy, style_policy, style_type = served
    assert "script-src 'self' 'sha256-" in policy
    assert "default-src 'self'" in policy
    assert unknown_path_gets_page and unknown_path_has_policy
    assert style_policy is None and style_type.startswith("text/css")

    # The page's own script ran (it rendered); an inline script is refused by the policy.
    inline = quillbox.hook.eval("main", """
        const refused = new Promise((resolve) =>
            document.addEventListener('securitypolicyviolation', (e) => resolve(e.effectiveDirective), {once: true}));
        const script = document.createElement('script');
        script.textContent = 'window.inlineRan = true;';
        document.head.appendChild(script);
        return [window.inlineRan === true, await refused];
    """)
    assert inline == [False, "script-src-elem"]


def test_load_snippets_from_the_page_seeds_the_store_file(quillbox):
    reply = quillbox.hook.bridge("quick", json.dumps({"op": "load_snippets", "args": {}}))
    assert quillbox.store_path.is_file()
    on_disk = json.loads(quillbox.store_path.read_text(encoding="utf-8"))
    assert reply == {"ok": on_disk}
    assert len(on_disk["snippets"]) > 0


def test_bridge_refuses_a_message_with_a_duplicated_key_and_writes_nothing(quillbox):
    quillbox.hook.bridge("main", json.dumps({"op": "load_snippets", "args": {}}))
    before = quillbox.store_path.read_bytes()
    reply = quillbox.hook.bridge("main", '{"op":"save_snippets","args":{"store":{"snippets":[],"snippets":[]}}}')
    assert 'clave "snippets" repetida' in reply["err"]
    assert quillbox.store_path.read_bytes() == before


def test_calls_posted_to_the_bridge_need_post_a_number_in_turn_and_a_bounded_body(quillbox):
    # The page has made its first calls already, so number 1 is behind it.
    answers = quillbox.hook.eval("main", """
        const call = '{"op":"expansion_state","args":{}}';
        const post = (init) => fetch('/bridge', init).then((r) => r.text(), (e) => 'refused');
        return [
            await post({}),
            await post({ method: 'POST', body: call }),
            await post({ method: 'POST', body: call, headers: { 'Quillbox-Call': 'uno' } }),
            await post({ method: 'POST', body: call, headers: { 'Quillbox-Call': '1' } }),
            await post({ method: 'POST', body: 'x'.repeat(64 * 1024 * 1024 + 1), headers: { 'Quillbox-Call': '1' } }),
        ];
    """)
    assert answers[:3] == ["refused"] * 3
    # Out of turn, however large: refused before its body would be looked at (a large body in turn
    # takes its turn and is refused unread; the bridge's unit tests show that).
    assert json.loads(answers[3]) == {"err": "mensaje del puente fuera de turno: 1"}
    assert json.loads(answers[4]) == {"err": "mensaje del puente fuera de turno: 1"}
    # None of that took a turn from the page: its next call, a new snippet's save, still lands.
    quillbox.hook.bridge("main", json.dumps({"op": "load_snippets", "args": {}}))
    count = len(json.loads(quillbox.store_path.read_text(encoding="utf-8"))["snippets"])
    Manager(quillbox.hook).click(pages.NEW_SNIPPET)
    wait_for(lambda: len(json.loads(quillbox.store_path.read_text(encoding="utf-8"))["snippets"]) == count + 1,
             "the new snippet saved")


def test_toggle_quick_shows_it_focused_in_the_same_place_and_hides_it(quillbox, desktop):
    x = desktop.x
    quick = quillbox.hook.xid("quick")
    focus_changes = record_events(quillbox.hook, "quick", "window.focus")
    quillbox.hook.ok(op="toggle_quick")
    wait_for(lambda: x.is_viewable(quick), "quick to show")
    wait_for(lambda: x.active_window() == quick, "quick to take focus")
    (left, top), (width, height) = x.geometry(quick)
    assert (width, height) == (560, 360)
    assert (left, top) == ((1280 - 560) // 2, (1024 - 360) // 2)
    assert wait_for(focus_changes, "the page to hear its focus") == [True]

    # Dragged elsewhere, hidden and shown again: it comes back where it was left.
    x.run("xdotool", "windowmove", str(quick), "100", "120")
    wait_for(lambda: x.geometry(quick)[0] == (100, 120), "quick to move")
    quillbox.hook.ok(op="toggle_quick")
    wait_for(lambda: not x.is_viewable(quick), "quick to hide")
    # Shown again at once, by Ctrl+Space: the page's own hide for the focus it lost may reach
    # Quillbox after this show, and must not hide the window again.
    x.run("xdotool", "key", "ctrl+space")
    wait_for(lambda: x.is_viewable(quick), "quick to show again")
    assert x.geometry(quick)[0] == (100, 120)
    wait_for(lambda: focus_changes() == [True, False, True], "the page to hear the focus go and come back")
    wait_for(lambda: x.active_window() == quick, "quick to take focus again")
    assert x.is_viewable(quick)


def test_closing_main_then_quick_ends_with_status_zero(quillbox, desktop):
    x = desktop.x
    main, quick = quillbox.hook.xid("main"), quillbox.hook.xid("quick")
    x.close(main)
    wait_for(lambda: quillbox.hook.ok(op="ping") == ["quick"], "main to be destroyed")
    assert quillbox.process.poll() is None, "hidden quick keeps the program running"

    quillbox.hook.ok(op="show_manager")  # nothing left to show
    quillbox.hook.ok(op="toggle_quick")
    wait_for(lambda: x.is_viewable(quick), "quick to show")
    x.close(quick)
    assert quillbox.wait_exit() == 0
    assert quillbox.stderr() == ""


def test_a_page_never_navigates_away_from_its_origin(quillbox):
    quillbox.hook.eval("main", """
        window.stayed = 'yes';
        location.href = 'https://example.org/';
        return null;
    """)
    # about:blank would load at once, so only the policy keeps the page where it is.
    quillbox.hook.eval("quick", "window.stayed = 'yes'; location.href = 'about:blank'; return null;")
    # Any navigation would have replaced the document and lost the marker.
    for _ in range(10):
        assert quillbox.hook.eval("main", "return [location.origin, window.stayed]") == ["quillbox://localhost", "yes"]
        assert quillbox.hook.eval("quick", "return [location.href, window.stayed]") == \
            ["quillbox://localhost/index.html#/quick", "yes"]


def test_both_pages_share_one_web_process(quillbox):
    assert len(web_processes(quillbox.process.pid)) == 1


def test_addresses_open_in_the_default_browser_within_the_openers_scope(desktop):
    opened = desktop.install_url_handler()
    program = Quillbox(desktop).connect()
    try:
        hook, x = program.hook, desktop.x
        assert hook.bridge("main", json.dumps({"op": "opener.open_url", "args": {"url": "https://example.org/a"}})) \
            == {"ok": None}
        assert hook.bridge("quick", json.dumps({"op": "opener.open_url", "args": {"url": "file:///etc/passwd"}})) \
            == {"err": "Not allowed to open url file:///etc/passwd"}

        # A link the user clicks leaves the page where it is and goes to the browser instead.
        hook.eval("main", """
            const link = document.createElement('a');
            link.href = 'https://example.org/clicked';
            link.textContent = 'enlace';
            link.style.cssText = 'position:fixed;left:0;top:0;width:200px;height:200px;display:block;z-index:99999';
            document.body.appendChild(link);
            window.stayed = true;
            return null;
        """)
        main = hook.xid("main")
        (left, top), _ = x.geometry(main)
        x.run("xdotool", "mousemove", "--sync", str(left + 50), str(top + 50), "click", "1")
        wait_for(lambda: opened.exists() and len(opened.read_text().split()) == 2, "the addresses to open")
        assert opened.read_text().split() == ["https://example.org/a", "https://example.org/clicked"]
        assert hook.eval("main", "return [location.href, window.stayed]") == ["quillbox://localhost/index.html", True]
    finally:
        program.stop()


@pytest.mark.parametrize("display, message", [
    (None, "no se pudo abrir la pantalla: la variable DISPLAY no está definida"),
    ("", "no se pudo abrir la pantalla: la variable DISPLAY no está definida"),
    (":64999", "no se pudo abrir la pantalla «:64999»"),
])
def test_without_a_display_start_up_fails_naming_the_display(tmp_path, display, message):
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(tmp_path), "XDG_DATA_HOME": str(tmp_path),
           "LANG": "C.UTF-8"}
    if display is not None:
        env["DISPLAY"] = display
    done = subprocess.run([binary("QUILLBOX_BIN")], env=env, capture_output=True, text=True, timeout=TIMEOUT)
    assert done.returncode == 1
    assert done.stderr == f"error al arrancar Quillbox: {message}\n"
    assert not (tmp_path / "Quillbox").exists()


def test_shipped_program_opens_no_control_socket(desktop):
    program = Quillbox(desktop, program=binary("QUILLBOX_BIN"))
    try:
        wait_for(lambda: program.process.poll() is not None or len(desktop.x.run(
            "xdotool", "search", "--onlyvisible", "--name", "^Quillbox$", check=False).split()) > 0, "main to show")
        assert program.process.poll() is None
        assert not program.socket_path.exists()
    finally:
        program.stop()



def monitor_threads(pid):
    """WebKit's memory monitor threads of the UI process (the kernel keeps a name's last 15 bytes)."""
    names = []
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/comm") as f:
                names.append(f.read().strip())
        except FileNotFoundError:
            pass
    return [name for name in names if name.endswith("PressureMonitor")]


def memory_limited():
    """Whether this process (and so a program it starts) runs under a memory cgroup limit below the
    machine's memory, read from the files the kernel shows."""
    physical = os.sysconf("SC_PHYS_PAGES") * os.sysconf("SC_PAGE_SIZE")
    for line in open("/proc/self/cgroup").read().splitlines():
        number, controllers, path = line.split(":", 2)
        if number == "0" and not controllers:
            folder, files = Path("/sys/fs/cgroup") / path.lstrip("/"), ("memory.max", "memory.high")
        elif "memory" in controllers.split(","):
            folder, files = Path("/sys/fs/cgroup/memory") / path.lstrip("/"), ("memory.limit_in_bytes",)
        else:
            continue
        for each in [folder, *folder.parents]:
            for name in files:
                try:
                    if int((each / name).read_text()) < physical:
                        return True
                except (OSError, ValueError):
                    pass
    return False


class MemoryCgroup:
    """A memory cgroup folder of the test's own with a limit (cgroup v2 if it has the memory
    controller, else v1); `wrapper` runs a program inside it."""

    def __init__(self, limit):
        v2 = Path("/sys/fs/cgroup")
        name = f"quillbox-test-{os.getpid()}-{time.monotonic_ns()}"
        controllers = v2 / "cgroup.controllers"
        if controllers.exists() and "memory" in controllers.read_text().split():
            (v2 / "cgroup.subtree_control").write_text("+memory")
            self.path, limit_file = v2 / name, "memory.max"
        else:
            self.path, limit_file = Path("/sys/fs/cgroup/memory") / name, "memory.limit_in_bytes"
        self.path.mkdir()
        (self.path / limit_file).write_text(str(limit))
        self.wrapper = ["/bin/sh", "-c", f'echo $$ > {self.path}/cgroup.procs && exec "$@"', "sh"]

    def remove(self):
        for _ in range(100):
            try:
                return self.path.rmdir()
            except OSError:
                time.sleep(0.1)  # its last processes are still ending


@pytest.mark.parametrize("given, limited", [(None, False), (None, True), ("0", False), ("1", True)])
def test_the_engines_memory_monitor_runs_only_under_a_memory_limit_or_when_asked_and_opened_programs_keep_theirs(
        desktop, given, limited):
    if limited and (os.geteuid() != 0 or not os.access("/sys/fs/cgroup", os.W_OK)):
        pytest.skip("a memory cgroup of the test's own needs root")
    if not limited and memory_limited():
        pytest.skip("this machine runs the tests under a memory limit")
    opened = desktop.install_url_handler()
    # The handler notes what the program it stands for would be given.
    (desktop.root / "record-url").write_text(
        f'#!/bin/sh\nprintf "%s\\n" "${{WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR-unset}}" >> "{opened}"\n')
    group = MemoryCgroup(2 * 1024**3) if limited else None
    program = Quillbox(desktop, extra_env={"WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR": given},
                       wrapper=group.wrapper if group else ())
    try:
        program.connect()
        expected = 1 if given == "0" or (given is None and limited) else 0
        assert len(monitor_threads(program.process.pid)) == expected
        assert program.hook.bridge("main", json.dumps({"op": "opener.open_url", "args": {"url": "https://example.org/"}})) \
            == {"ok": None}
        wait_for(lambda: opened.exists() and opened.read_text(), "the address to open")
        assert opened.read_text().split() == [given or "unset"]
    finally:
        program.stop()
        if group:
            group.remove()
