"""quillbox.exe under wine: its resources, its windows, the web host's wiring (through the stand-in
loader), the bridge and the store, the tray, Ctrl+Space, one copy per session, start-up failures."""
import json
import shutil
import subprocess

import pytest

from conftest import (BUILD, PROBE_TIMEOUT, STEP_TIMEOUT, WINE, BalloonWatch, end_wine_session, probe, request,
                      wait_for, wait_window, windows)

MAIN = "Quillbox"
QUICK = "Quillbox · Búsqueda rápida"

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
    for served in quillbox.events("served"):
        assert served["status"] == 200 and served["bytes"] > 500
        assert "Content-Type: text/html" in served["headers"]
        assert "Content-Security-Policy: " in served["headers"] and "script-src 'self' 'sha256-" in served["headers"]
    settings = {(e["view"], e["name"]): e["value"] for e in quillbox.events("setting")}
    for view in (0, 1):
        for name in ("AreDevToolsEnabled", "AreDefaultContextMenusEnabled", "IsStatusBarEnabled",
                     "IsZoomControlEnabled", "AreBrowserAcceleratorKeysEnabled", "IsPasswordAutosaveEnabled",
                     "IsSwipeNavigationEnabled", "AreHostObjectsAllowed"):
            assert settings[(view, name)] == 0, name
        for name in ("IsGeneralAutofillEnabled", "AllowExternalDrop", "IsWebMessageEnabled"):
            assert settings[(view, name)] == 1, name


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


def test_a_dead_page_process_is_reloaded(start):
    quillbox = start()
    quillbox.wait_ready()
    quillbox.crash_page(0)
    wait_for(lambda: quillbox.events("reload"), STEP_TIMEOUT, "the reload")
    assert quillbox.events("reload")[0]["view"] == 0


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
    assert balloon.text() == said
    assert first.process.poll() is None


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
        # Started from the Start menu or at login nobody sees standard error: the balloon says it.
        assert balloon.text() == said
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
    assert shown.startswith("error al arrancar Quillbox: falta el runtime WebView2 de Microsoft")
    assert "https://developer.microsoft.com/microsoft-edge/webview2/" in shown
