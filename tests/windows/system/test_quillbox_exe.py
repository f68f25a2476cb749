"""quillbox.exe under wine: its resources, its windows, the web host's wiring (through the stand-in
loader), the bridge and the store, the tray, Ctrl+Space, one copy per session, start-up failures."""
import json
import shutil
import subprocess

import pytest

from conftest import (BUILD, PROBE_TIMEOUT, STEP_TIMEOUT, WINE, BalloonWatch, end_wine_session, probe, request,
                      wait_for, wait_window, windows, windows_path)

MAIN = "Quillbox"
QUICK = "Quillbox · Búsqueda rápida"
QUICK_PAGE = "quillbox://localhost/index.html#/quick"

WS_POPUP = 0x80000000
WS_CAPTION = 0x00C00000
WS_THICKFRAME = 0x00040000
WS_MINIMIZEBOX = 0x00020000
WS_EX_TOPMOST = 0x00000008
WS_EX_TOOLWINDOW = 0x00000080
CS_DROPSHADOW = 0x00020000

STORE = {"snippets": [{"id": "w1", "abbreviation": ";win", "content": "Hola desde Windows · ñ", "name": "Saludo",
                       "group": "General", "enabled": True, "created": "2026-12-16T10:00:00.000Z",
                       "modified": "2026-12-16T10:00:00.000Z"}]}


def test_the_executable_carries_its_icon_version_and_manifest(desktop):
    result = probe(desktop, "resources", str(BUILD / "bin" / "quillbox.exe"))
    assert result.returncode == 0, result.stderr
    found = json.loads(result.stdout.splitlines()[-1])
    assert [icon["size"] for icon in found["icons"]] == [16, 32, 48, 64, 128, 256]
    assert all(icon["png"] for icon in found["icons"])
    version = found["version"]
    assert version["fixed"] == "0.2.1.0"
    assert (version["FileVersion"], version["ProductVersion"]) == ("0.2.1", "0.2.1")
    assert (version["ProductName"], version["FileDescription"]) == ("Quillbox", "Quillbox")
    assert version["CompanyName"] == "Harrowlake"
    assert version["LegalCopyright"].startswith("© 2026 Harrowlake")
    manifest = found["manifest"]
    for needle in ('name="Microsoft.Windows.Common-Controls" version="6.0.0.0"', ">PerMonitorV2<", ">UTF-8<"):
        assert needle in manifest
    # Windows Vista's subsystem (not the linker's 5.2), aware of Remote Desktop, with ASLR and DEP.
    pe = found["pe"]
    assert pe["subsystem"] == "6.0"
    for flag, name in ((0x8000, "TERMINAL_SERVER_AWARE"), (0x0040, "DYNAMIC_BASE"), (0x0100, "NX_COMPAT"),
                       (0x0020, "HIGH_ENTROPY_VA")):
        assert pe["dll_characteristics"] & flag, name


def test_windows_come_from_their_definitions_and_pages_from_the_asset_table(start):
    quillbox = start()
    quillbox.wait_ready()
    shown = windows(quillbox.desktop)
    main, quick = shown[MAIN], shown[QUICK]
    assert main["visible"] and not quick["visible"]
    assert (main["width"], main["height"]) == (1024, 720)
    assert main["style"] & WS_CAPTION == WS_CAPTION and main["style"] & WS_THICKFRAME
    assert main["exstyle"] & WS_EX_TOOLWINDOW == 0
    shrunk = json.loads(probe(quillbox.desktop, "resize", MAIN, "100", "100").stdout)
    assert (shrunk["width"], shrunk["height"]) == (720, 520)  # its least size
    assert (quick["width"], quick["height"]) == (560, 360)
    assert quick["style"] & WS_POPUP and quick["style"] & (WS_CAPTION | WS_THICKFRAME) == 0
    assert quick["exstyle"] & WS_EX_TOPMOST and quick["exstyle"] & WS_EX_TOOLWINDOW
    assert quick["class_style"] & CS_DROPSHADOW
    assert abs(quick["x"] + quick["outer_width"] / 2 - 800) <= 2  # centred on the 1600 px screen

    environment = quillbox.events("environment")[0]
    assert environment["user_data"].endswith("\\AppData\\Local\\Quillbox\\WebView2")
    assert quillbox.events("scheme") == [{"event": "scheme", "name": "quillbox", "secure_and_authority": 3}]
    navigated = {e["view"]: e["uri"] for e in quillbox.events("navigate")}
    assert navigated == {0: "quillbox://localhost/index.html", 1: "quillbox://localhost/index.html#/quick"}
    assert {e["view"]: e["uri"] for e in quillbox.events("filter")} == {0: "quillbox://localhost/*",
                                                                       1: "quillbox://localhost/*"}
    # The document, then its module script and style sheet, which the engine asks for with the
    # page's origin: served only because that origin is among the scheme's allowed ones.
    assert quillbox.events("refused") == []
    for view in (0, 1):
        served = [e for e in quillbox.events("served") if e["view"] == view]
        assert all(e["status"] == 200 and e["bytes"] > 500 for e in served), served
        document = served[0]
        assert "Content-Type: text/html" in document["headers"] and document["origin"] == ""
        assert "Content-Security-Policy: " in document["headers"] and "script-src 'self' 'sha256-" in document["headers"]
        kinds = sorted(e["headers"].split("Content-Type: ")[1].split("\r")[0] for e in served[1:])
        assert kinds == ["text/css", "text/javascript"], served
        assert {e["origin"] for e in served[1:]} == {"quillbox://localhost"}
    settings = {(e["view"], e["name"]): e["value"] for e in quillbox.events("setting")}
    for view in (0, 1):
        for name in ("AreDevToolsEnabled", "IsStatusBarEnabled",
                     "IsZoomControlEnabled", "AreBrowserAcceleratorKeysEnabled", "IsPasswordAutosaveEnabled",
                     "IsSwipeNavigationEnabled", "AreHostObjectsAllowed"):
            assert settings[(view, name)] == 0, name
        for name in ("IsGeneralAutofillEnabled", "AllowExternalDrop", "IsWebMessageEnabled",
                     "AreDefaultContextMenusEnabled"):
            assert settings[(view, name)] == 1, name
    # The borderless quick window moves by its head's drag region, which the runtime honours only
    # with non-client regions on, set before the navigation they take effect from.
    assert (0, "IsNonClientRegionSupportEnabled") not in settings
    order = [(e["event"], e.get("name")) for e in quillbox.events() if e.get("view") == 1]
    assert order.index(("setting", "IsNonClientRegionSupportEnabled")) < order.index(("navigate", None))
    assert settings[(1, "IsNonClientRegionSupportEnabled")] == 1
    assert quillbox.events("script") == []


def test_sizes_follow_the_dpi_and_the_manager_fits_the_screen(start, desktop):
    # 144 dpi: the windows are 1.5 times their logical size; the manager's 1080 px would not fit
    # the 1000 px screen, so it takes what fits, its title bar on the screen.
    set_dpi(desktop, 144)
    try:
        quillbox = start()
        quillbox.wait_ready()
        shown = windows(desktop)
        main, quick = shown[MAIN], shown[QUICK]
        assert main["dpi"] == quick["dpi"] == 144
        assert (quick["width"], quick["height"]) == (840, 540)
        assert abs(quick["x"] + quick["outer_width"] / 2 - 800) <= 2
        assert main["width"] == 1536
        assert main["y"] >= 0 and main["y"] + main["outer_height"] <= 1000
        shrunk = json.loads(probe(desktop, "resize", MAIN, "100", "100").stdout)
        assert (shrunk["width"], shrunk["height"]) == (1080, 780)
    finally:
        set_dpi(desktop, None)


def set_dpi(desktop, dpi):
    """The user's display scale, read by the wine session that starts next."""
    key = r"HKCU\Control Panel\Desktop"
    command = ["reg", "add", key, "/v", "LogPixels", "/t", "REG_DWORD", "/d", str(dpi), "/f"] if dpi else \
        ["reg", "delete", key, "/v", "LogPixels", "/f"]
    subprocess.run([WINE, *command], env=desktop, check=dpi is not None, capture_output=True, timeout=PROBE_TIMEOUT)
    end_wine_session(desktop)


def test_page_messages_reach_the_store_and_replies_carry_their_ids(start, store):
    quillbox = start()
    quillbox.wait_ready()
    quillbox.send(0, request(7, "save_snippets", {"store": STORE}))
    assert quillbox.reply(0, 7) == {"ok": None}
    assert json.loads(store.read_text(encoding="utf-8")) == STORE
    quillbox.send(1, request(8, "load_snippets", {}))
    assert quillbox.reply(1, 8)["ok"] == STORE
    # Another origin's page is not heard, and an unknown operation is refused in words.
    quillbox.send(0, request(9, "load_snippets", {}), source="https://example.com/")
    quillbox.send(0, request(10, "no_such_op", {}))
    assert "err" in quillbox.reply(0, 10)
    assert not [e for e in quillbox.events("post") if e["text"].startswith('{"id":9,')]


def test_only_a_dead_or_hung_page_process_is_reloaded(start):
    quillbox = start()
    quillbox.wait_ready()
    # The runtime brings these back by itself: reloading for them would only spend the reload
    # rule's patience. The inbox hands them in in this order, the renderer's last.
    for kind in ("gpu", "utility", "frame", "render"):
        quillbox.crash_page(0, kind)
    quillbox.crash_page(1, "unresponsive")
    wait_for(lambda: len(quillbox.events("crashed")) == 5 and len(quillbox.events("reload")) == 2, STEP_TIMEOUT,
             "the reloads")
    quillbox.send(0, request(1, "about_info", {}))
    assert "ok" in quillbox.reply(0, 1)
    # Each reload follows its renderer's failure, none an earlier one's (kinds 1 and 2).
    events = [(e["event"], e["view"], e.get("kind")) for e in quillbox.events() if e["event"] in ("crashed", "reload")]
    assert [e for e in events if e[0] == "reload"] == [("reload", 0, None), ("reload", 1, None)]
    assert events.index(("reload", 0, None)) > events.index(("crashed", 0, 1))
    assert events.index(("reload", 1, None)) > events.index(("crashed", 1, 2))


def test_after_the_browser_process_exits_both_pages_come_back_in_new_web_views(start):
    quillbox = start()
    quillbox.wait_ready()
    # The browser process takes every web view with it, closed for good: Reload cannot revive
    # them, a new environment and new controllers (views 2 and 3) must be made and navigated.
    quillbox.crash_page(0, "browser")
    wait_for(lambda: {e["view"] for e in quillbox.events("served")} >= {2, 3}, STEP_TIMEOUT, "the pages served anew")
    assert len(quillbox.events("environment")) == 2
    assert {e["view"]: e["parent_title"] for e in quillbox.events("controller")} == {
        0: MAIN, 1: QUICK, 2: MAIN, 3: QUICK}
    assert {e["view"]: e["uri"] for e in quillbox.events("navigate")} == {
        0: "quillbox://localhost/index.html", 1: "quillbox://localhost/index.html#/quick",
        2: "quillbox://localhost/index.html", 3: "quillbox://localhost/index.html#/quick"}
    quillbox.send(2, request(1, "about_info", {}))
    assert "ok" in quillbox.reply(2, 1)
    assert quillbox.events("refused_call") == []
    assert quillbox.events("reload") == []


@pytest.mark.parametrize("standin, said, not_said", [
    # Too old for Quillbox's scheme: blank windows otherwise.
    ({"QUILLBOX_STANDIN_VERSION": "109.0.1518.78"},
     "el runtime WebView2 de Microsoft de este equipo es la versión 109.0.1518.78, y Quillbox necesita la 110 o "
     "posterior para mostrar sus ventanas; se actualiza gratis desde https://developer.microsoft.com/microsoft-edge/webview2/",
     None),
    ({"QUILLBOX_STANDIN_VERSION": "none"}, "falta el runtime WebView2 de Microsoft", None),
    # A user-data folder that cannot be written is not a missing runtime.
    ({"QUILLBOX_STANDIN_CREATE_RESULT": "80070005"}, "el runtime WebView2 de Microsoft no pudo arrancar: ",
     "falta el runtime"),
], ids=["too-old", "missing", "access-denied"])
def test_a_runtime_that_cannot_serve_says_why(start, standin, said, not_said):
    quillbox = start(standin=standin)
    status, errors = quillbox.finish(timeout=STEP_TIMEOUT)
    assert status == 1
    assert "error al arrancar Quillbox: " + said in errors
    if not_said:
        assert not_said not in errors and "(0x80070005)" in errors


def test_on_a_runtime_without_drag_regions_the_page_asks_for_the_move(start):
    quillbox = start(standin={"QUILLBOX_STANDIN_VERSION": "120.0.2210.91"})
    quillbox.wait_ready()
    assert not [e for e in quillbox.events("setting") if e["name"] == "IsNonClientRegionSupportEnabled"]
    scripts = quillbox.events("script")
    assert [e["view"] for e in scripts] == [1]
    assert "data-app-region" in scripts[0]["text"] and "quillbox:window-drag" in scripts[0]["text"]
    # Asked with no button held (a click already over), it starts no move: the window stays.
    before = windows(quillbox.desktop)[QUICK]
    quillbox.send(1, "quillbox:window-drag", source="quillbox://localhost/index.html#/quick")
    quillbox.send(1, request(1, "about_info", {}), source="quillbox://localhost/index.html#/quick")
    assert "ok" in quillbox.reply(1, 1)
    after = windows(quillbox.desktop)[QUICK]
    assert (after["x"], after["y"]) == (before["x"], before["y"])


def test_the_quick_window_never_maximises(start):
    quillbox = start()
    quillbox.wait_ready()
    # A double click on a drag region is a double click on a caption, which maximises a window.
    line = json.loads(probe(quillbox.desktop, "maximize", QUICK).stdout)
    assert not line["zoomed"]
    assert (line["width"], line["height"]) == (560, 360)


@pytest.fixture
def placed_by_wine(desktop):
    """Wine, not openbox, places and moves quillbox.exe's windows, as Windows places its own. Under
    openbox, a wine window that was once active is the window manager's for good; each time it is
    shown again openbox places it as a new window (one partly off the screen is pulled onto it),
    and wine 8 reads its position while openbox's new frame for it still stands at 0, 0, keeps
    that, and moves the window there at its next change. A drag of its title bar would be
    openbox's move, not the system's."""
    key = r"HKCU\Software\Wine\AppDefaults\quillbox.exe"
    subprocess.run([WINE, "reg", "add", key + r"\X11 Driver", "/v", "Managed", "/t", "REG_SZ", "/d", "N", "/f"],
                   env=desktop, check=True, capture_output=True, timeout=PROBE_TIMEOUT)
    yield
    subprocess.run([WINE, "reg", "delete", key, "/f"], env=desktop, check=True, capture_output=True,
                   timeout=PROBE_TIMEOUT)


def press_ctrl_space(quillbox):
    """As RegisterHotKey delivers Ctrl+Space (Quillbox's hotkey id is 1), whichever window has the focus."""
    wm_hotkey = 0x0312
    assert probe(quillbox.desktop, "post", str(wm_hotkey), "1").returncode == 0


def test_a_hidden_quick_window_shows_where_it_was_left_unless_on_no_screen(start, placed_by_wine):
    quillbox = start()
    quillbox.wait_ready()
    press_ctrl_space(quillbox)
    wait_window(quillbox.desktop, QUICK, "shown")
    for left_at, shows_at in [
        ((100, 80), (100, 80)),  # where the user left it
        ((-4000, -3000), None),  # its monitor went away while it was hidden: centred on the screen
        ((1400, 900), (1400, 900)),  # mostly off the screen, but a corner still on it
    ]:
        press_ctrl_space(quillbox)
        wait_window(quillbox.desktop, QUICK, "hidden")
        assert probe(quillbox.desktop, "move", QUICK, *map(str, left_at)).returncode == 0
        press_ctrl_space(quillbox)
        shown = wait_window(quillbox.desktop, QUICK, "shown")
        at = (shown["x"], shown["y"])
        if shows_at is None:
            assert abs(shown["x"] + shown["outer_width"] / 2 - 800) <= 2, (left_at, at)
            assert abs(shown["y"] + shown["outer_height"] / 2 - 500) <= 40, (left_at, at)
        else:
            assert at == shows_at, left_at
        assert (shown["width"], shown["height"]) == (560, 360), left_at


def xdotool(desktop, *args):
    subprocess.run(["xdotool", *args], env=desktop, check=True, timeout=60, capture_output=True)


@pytest.mark.skipif(not shutil.which("xdotool"), reason="xdotool is not installed")
@pytest.mark.parametrize("version", ["131.0.2903.40", "120.0.2210.91"], ids=["drag-region", "page-asks-for-the-move"])
def test_the_quick_window_dragged_by_its_head_shows_there_next_time(start, placed_by_wine, version):
    # The page's head, its top 48 pixels, is its drag region. From runtime 123 the runtime treats it
    # as a title bar; before, the page's script asks Quillbox to start the move on the press. Either
    # way the system's move loop follows the held button.
    quillbox = start(standin={"QUILLBOX_STANDIN_VERSION": version, "QUILLBOX_STANDIN_DRAG_REGION": "1:0,0,560,48"})
    quillbox.wait_ready()
    desktop = quillbox.desktop
    press_ctrl_space(quillbox)
    before = wait_window(desktop, QUICK, "shown")
    head = (before["x"] + 100, before["y"] + 20)
    xdotool(desktop, "mousemove", *map(str, head))
    xdotool(desktop, "mousedown", "1")
    if version.startswith("120."):
        quillbox.send(1, "quillbox:window-drag", source=QUICK_PAGE)
    try:
        wait_window(desktop, QUICK, "moving", 60)
        for step in range(1, 11):
            xdotool(desktop, "mousemove", str(head[0] + 20 * step), str(head[1] + 15 * step))
    finally:
        xdotool(desktop, "mouseup", "1")
    moved = wait_window(desktop, QUICK, "still")
    assert (moved["x"], moved["y"]) == (before["x"] + 200, before["y"] + 150)

    # Hidden and shown again with Ctrl+Space, it is where it was dragged.
    press_ctrl_space(quillbox)
    wait_window(desktop, QUICK, "hidden")
    press_ctrl_space(quillbox)
    shown = wait_window(desktop, QUICK, "shown")
    assert (shown["x"], shown["y"], shown["width"], shown["height"]) == (moved["x"], moved["y"], 560, 360)


def test_only_a_link_the_user_clicked_leaves_for_the_browser(start):
    # The opener is stood in: what Quillbox hands it is logged, and nothing starts.
    quillbox = start(standin={"QUILLBOX_STANDIN_REFUSE_OPEN": "1"})
    quillbox.wait_ready()
    quillbox.navigate(0, "script", "https://example.com/by-script")
    quillbox.navigate(0, "user", "https://example.com/clicked")
    quillbox.navigate(0, "window", "https://example.com/new-window")
    quillbox.navigate(1, "user", "quillbox://localhost/index.html#/quick")
    quillbox.navigate(0, "user", "file:///C:/windows/win.ini")
    wait_for(lambda: len(quillbox.events("navigation")) + len(quillbox.events("new_window")) == 5, STEP_TIMEOUT,
             "the navigations")
    quillbox.send(0, request(1, "about_info", {}))
    assert "ok" in quillbox.reply(0, 1)
    went = {e["uri"]: e["cancelled"] for e in quillbox.events("navigation")}
    assert went == {"https://example.com/by-script": 1, "https://example.com/clicked": 1,
                    "quillbox://localhost/index.html#/quick": 0, "file:///C:/windows/win.ini": 1}
    assert [e["handled"] for e in quillbox.events("new_window")] == [1]
    assert [e["file"] for e in quillbox.events("open")] == ["https://example.com/clicked",
                                                          "https://example.com/new-window"]


def test_the_context_menu_keeps_only_editing(start):
    quillbox = start()
    quillbox.wait_ready()
    quillbox.context_menu(0, "editable")
    quillbox.context_menu(1, "page")
    wait_for(lambda: len(quillbox.events("menu")) == 2, STEP_TIMEOUT, "both menus")
    editable, page = quillbox.events("menu")
    assert editable["handled"] == 0
    assert editable["items"].split(",") == ["spellCheck", "separator", "emoji", "separator", "undo", "redo",
                                            "separator", "cut", "copy", "paste", "pasteAndMatchStyle", "selectAll"]
    # Nothing there to edit: no menu at all.
    assert page["handled"] == 1


def test_the_tray_icon_is_drawn_again_at_a_new_scale(start):
    quillbox = start()
    quillbox.wait_ready()
    assert probe(quillbox.desktop, "icon", str(STEP_TIMEOUT)).returncode == 0, "no tray icon"
    # The scale went from 100 % to 150 %: the small icon is 24 pixels now.
    wm_dpichanged = 0x02E0
    assert probe(quillbox.desktop, "post", str(wm_dpichanged), str(144 | 144 << 16)).returncode == 0
    wait_for(lambda: quillbox.events("nim_modify"), STEP_TIMEOUT, "the icon drawn again")
    assert [e["icon_width"] for e in quillbox.events("nim_modify")] == [24]
    quillbox.send(0, request(1, "about_info", {}))
    assert "ok" in quillbox.reply(0, 1)


def test_a_link_that_cannot_be_opened_is_refused_in_the_systems_words(start):
    quillbox = start()
    quillbox.wait_ready()
    # No program is associated with tel: here. The error is the system's (Windows says
    # ERROR_NO_ASSOCIATION, wine ERROR_FILE_NOT_FOUND), never ShellExecuteW's SE_ERR_NOASSOC (31)
    # read as a system error ("A device attached to the system is not functioning").
    quillbox.send(0, request(1, "opener.open_url", {"url": "tel:+34900000000"}))
    reply = quillbox.reply(0, 1)
    assert reply.get("err", "").endswith(("(os error 1155)", "(os error 2)")), reply
    assert not reply["err"].startswith("Error "), reply


def test_a_notification_area_that_comes_late_still_gets_the_icon(start):
    # At logon Explorer may refuse the first icons while it starts.
    quillbox = start(standin={"QUILLBOX_STANDIN_FAIL_NIM_ADD": "3"})
    quillbox.wait_ready()
    assert quillbox.events("nim_add_seam")[0]["patched"] >= 1
    assert probe(quillbox.desktop, "icon", str(STEP_TIMEOUT)).returncode == 0, "no tray icon"
    assert [e["ok"] for e in quillbox.events("nim_add")] == [0, 0, 0, 1]
    assert quillbox.process.poll() is None


def test_tray_icon_clicks_and_menu(start):
    quillbox = start()
    quillbox.wait_ready()
    assert probe(quillbox.desktop, "icon", str(STEP_TIMEOUT)).returncode == 0, "no tray icon"
    quillbox.send(0, request(1, "window.hide", {}))
    quillbox.reply(0, 1)
    wait_window(quillbox.desktop, MAIN, "hidden")
    assert probe(quillbox.desktop, "tray", "left").returncode == 0
    wait_window(quillbox.desktop, MAIN, "shown")

    # The taskbar starts again: the icon comes back, and its menu works. Third entry: quick search.
    assert probe(quillbox.desktop, "taskbar-restart").returncode == 0
    assert probe(quillbox.desktop, "icon", str(STEP_TIMEOUT)).returncode == 0, "the icon did not come back"
    assert probe(quillbox.desktop, "tray", "right").returncode == 0
    assert probe(quillbox.desktop, "menu", "3").returncode == 0
    wait_window(quillbox.desktop, QUICK, "shown")

    # "Acerca de Quillbox", the fourth entry, tells the manager's page, which listens for it.
    quillbox.send(0, request(2, "event.listen", {"event": "quillbox://show-about"}))
    quillbox.reply(0, 2)
    assert probe(quillbox.desktop, "tray", "right").returncode == 0
    assert probe(quillbox.desktop, "menu", "4").returncode == 0
    wait_for(lambda: quillbox.page_events(0, "quillbox://show-about"), STEP_TIMEOUT, "the About event")

    # "Salir" ends the program with status 0.
    assert probe(quillbox.desktop, "tray", "right").returncode == 0
    assert probe(quillbox.desktop, "menu", "5").returncode == 0
    status, _ = quillbox.finish()
    assert status == 0


@pytest.mark.skipif(not shutil.which("xdotool"), reason="xdotool is not installed")
def test_ctrl_space_toggles_quick_focused(start):
    quillbox = start()
    quillbox.wait_ready()
    # Keys reach a wine program only while one of its windows has the X focus: the window manager
    # activates the manager, and wine makes it the foreground window.
    for _ in range(3):
        subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Quillbox$", "windowactivate", "--sync"],
                       env=quillbox.desktop, check=False, timeout=60, capture_output=True)
        if probe(quillbox.desktop, "wait", MAIN, "foreground", "30").returncode == 0:
            break
    else:
        raise AssertionError("the manager never came to the foreground")
    # The quick page listens for its window's focus, as it does to hide on losing it.
    quillbox.send(1, request(1, "event.listen", {"event": "window.focus"}))
    quillbox.reply(1, 1)
    subprocess.run(["xdotool", "key", "ctrl+space"], env=quillbox.desktop, check=True, timeout=60)
    wait_window(quillbox.desktop, QUICK, "foreground")
    wait_for(lambda: True in quillbox.page_events(1, "window.focus"), STEP_TIMEOUT, "the page told of its focus")
    subprocess.run(["xdotool", "key", "ctrl+space"], env=quillbox.desktop, check=True, timeout=60)
    wait_window(quillbox.desktop, QUICK, "hidden")
    wait_for(lambda: quillbox.page_events(1, "window.focus")[-1] is False, STEP_TIMEOUT, "the page told of its loss")


def test_a_second_copy_shows_the_first_ones_manager_and_fails(start):
    first = start(name="first")
    first.wait_ready()
    first.send(0, request(1, "window.hide", {}))
    first.reply(0, 1)
    wait_window(first.desktop, MAIN, "hidden")
    second = start(name="second")
    status, errors = second.finish(timeout=STEP_TIMEOUT)
    assert status == 1
    assert "error al arrancar Quillbox: Quillbox ya está en marcha en esta sesión; se muestra su gestor" in errors
    assert windows(first.desktop)[MAIN]["visible"]
    assert first.process.poll() is None

    # With its manager closed, the running copy cannot show it: the next start says how to get it
    # back, in a balloon as well, since nothing else shows.
    assert probe(first.desktop, "close", MAIN).returncode == 0
    wait_for(lambda: MAIN not in windows(first.desktop), STEP_TIMEOUT, "the manager closed")
    balloon = BalloonWatch(first.desktop)
    third = start(name="third")
    status, errors = third.finish(timeout=STEP_TIMEOUT)
    assert status == 1
    said = ("error al arrancar Quillbox: Quillbox ya está en marcha en esta sesión, pero su gestor se cerró: elige "
            "\"Salir\" en su icono de la bandeja y vuelve a abrir Quillbox para tenerlo de nuevo")
    assert said in errors
    # The balloon says the cause as a sentence and what to do.
    assert balloon.text() == ("Quillbox ya está en marcha en esta sesión, pero su gestor se cerró. Elige \"Salir\" en "
                              "su icono de la bandeja y vuelve a abrir Quillbox para tenerlo de nuevo.")
    assert first.process.poll() is None


def test_a_second_start_while_the_first_still_starts_shows_its_manager_once_made(start):
    # The first copy's web views take long to make, as at logon.
    first = start(name="first", standin={"QUILLBOX_STANDIN_CONTROLLER_DELAY_MS": "5000"})
    wait_for(lambda: first.events("controller"), STEP_TIMEOUT, "the first controller asked for")
    second = start(name="second")
    status, errors = second.finish(timeout=STEP_TIMEOUT)
    assert status == 1
    assert ("error al arrancar Quillbox: Quillbox ya está en marcha en esta sesión y aún está arrancando; su gestor "
            "se muestra en cuanto esté listo") in errors
    first.wait_ready()
    assert windows(first.desktop)[MAIN]["visible"]
    assert first.process.poll() is None


def test_while_another_program_holds_the_store_ctrl_space_and_the_quick_page_are_served(start, store, tmp_path):
    quillbox = start()
    quillbox.wait_ready()
    quillbox.send(0, request(1, "save_snippets", {"store": STORE}))
    assert quillbox.reply(0, 1) == {"ok": None}
    # A scanner holds snippets.json: the save is tried again for about three seconds, off the UI
    # thread. The holder, already running, delivers Ctrl+Space once the save was handed in.
    release, press = tmp_path / "release", tmp_path / "press"
    release.write_text("")
    holder = subprocess.Popen([WINE, str(BUILD / "tests" / "windows" / "quillbox_probe.exe"), "hold-file",
                               windows_path(store), windows_path(release), windows_path(press)],
                              env=quillbox.desktop, stdout=subprocess.PIPE, text=True)
    try:
        assert holder.stdout.readline().strip() == "held"
        quillbox.send(0, request(3, "save_snippets", {"store": {"snippets": []}}))
        wait_for(lambda: [e for e in quillbox.events("delivered") if e["text"].startswith('{"id":3,')], STEP_TIMEOUT,
                 "the save handed in")
        # The quick page's calls that touch no store do not wait for the manager's save: they used
        # to, about 3.6 s here. 0.5 s is what a user still takes for at once, and far from that.
        listened = quillbox.answer_time(1, 2, request(2, "event.listen", {"event": "window.focus"}), QUICK_PAGE)
        press.write_text("")
        wait_for(lambda: True in quillbox.page_events(1, "window.focus"), STEP_TIMEOUT, "the quick page focused")
        # Shown, the quick page loads the store: that load waits for the save. The user chooses a
        # snippet and the page hides its window, which waits for nothing of the store (it used to
        # wait for the load, about 3.2 s). On a machine slow enough the save may have given up by
        # now, and the bound holds all the same.
        quillbox.send(1, request(4, "load_snippets", {}), QUICK_PAGE)
        wait_for(lambda: [e for e in quillbox.events("delivered") if e.get("view") == 1 and
                          e["text"].startswith('{"id":4,')], STEP_TIMEOUT, "the load handed in")
        hidden = quillbox.answer_time(1, 5, request(5, "window.hide", {}), QUICK_PAGE)
        saved = quillbox.reply(0, 3)
        loaded = quillbox.reply(1, 4)
    finally:
        release.unlink()
        holder.wait(timeout=STEP_TIMEOUT)
    print(f"with the store held: event.listen answered in {listened:.3f} s, window.hide in {hidden:.3f} s")
    assert listened < 0.5 and hidden < 0.5, (listened, hidden)
    # The subscription, Ctrl+Space and the hide were served while the save still waited for the
    # file: the quick page heard all three before the save's reply, which says the file was held,
    # and its load, which read the store whole, after it.
    posts = [e["text"] for e in quillbox.events("post")]

    def position(start):
        return next(i for i, text in enumerate(posts) if text.startswith(start))
    focused = posts.index('{"event":"window.focus","payload":true}')
    assert (position('{"id":2,') < focused < position('{"id":5,') < position('{"id":3,')
            < position('{"id":4,')), posts[-6:]
    assert saved.get("err", "").endswith(("(os error 5)", "(os error 32)")), saved
    assert loaded == {"ok": STORE}
    assert not windows(quillbox.desktop)[QUICK]["visible"]
    assert json.loads(store.read_text(encoding="utf-8")) == STORE


def test_closing_both_windows_ends_the_program_with_status_0(start):
    # The program under test is built with the lifetime check: a message reaching a destroyed
    # window object ends it at once, with another status.
    quillbox = start()
    quillbox.wait_ready()
    assert probe(quillbox.desktop, "close", MAIN).returncode == 0
    wait_for(lambda: MAIN not in windows(quillbox.desktop), STEP_TIMEOUT, "the manager closed")
    assert quillbox.process.poll() is None
    quillbox.send(1, request(1, "about_info", {}), source="quillbox://localhost/index.html#/quick")
    assert "ok" in quillbox.reply(1, 1)
    assert probe(quillbox.desktop, "close", QUICK).returncode == 0
    status, errors = quillbox.finish()
    assert status == 0, errors


def test_ctrl_space_held_by_another_program_is_the_specified_failure(start, desktop):
    holder = subprocess.Popen([WINE, str(BUILD / "tests" / "windows" / "quillbox_probe.exe"), "hold-hotkey"],
                              env=desktop, stdout=subprocess.PIPE, text=True)
    try:
        assert holder.stdout.readline().strip() == "held"
        balloon = BalloonWatch(desktop)
        quillbox = start()
        status, errors = quillbox.finish(timeout=STEP_TIMEOUT)
        assert status == 1
        said = ("error al arrancar Quillbox: falló la preparación: Ctrl+Espacio ya lo usa otro programa "
                "(u otra copia de Quillbox); no se pudo registrar el atajo")
        assert said in errors
        # Started from the Start menu or at login nobody sees standard error: the balloon says it,
        # and what to do.
        assert balloon.text().startswith("Ctrl+Espacio ya lo usa otro programa (u otra copia de Quillbox); no se "
                                         "pudo registrar el atajo. Cierra el programa que usa Ctrl+Espacio")
    finally:
        holder.kill()
        holder.wait()


def test_without_a_webview2_runtime_the_real_loader_gives_the_specified_failure(start, desktop):
    balloon = BalloonWatch(desktop)
    quillbox = start(program=BUILD / "bin" / "quillbox.exe")
    status, errors = quillbox.finish(timeout=STEP_TIMEOUT)
    assert status == 1
    assert "error al arrancar Quillbox: falta el runtime WebView2 de Microsoft" in errors
    assert "https://developer.microsoft.com/microsoft-edge/webview2/" in errors
    shown = balloon.text()
    assert shown.startswith("Falta el runtime WebView2 de Microsoft")
    # Longer than a balloon holds (255 characters): cut between words, and said to be cut.
    assert len(shown) <= 255 and shown.endswith("…") and shown[-2] not in " ,;", shown
    assert "https://developer.microsoft.com/microsoft-edge/webview2/" in shown
