"""quillbox-<version>-setup.exe under wine: a silent per-user install that registers the program,
starts with Windows and in the Start menu; installing over or uninstalling a running Quillbox ends
it first; uninstalling removes the program, its Run value and the web view's cache, and keeps the
user's snippets."""
import glob
import json
import shutil
import subprocess

import pytest

from conftest import BUILD, STEP_TIMEOUT, WINE, WINESERVER, Quillbox, probe, roaming_folder, windows_path

UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\com.harrowlake.quillbox"
RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"


def registry(desktop, key):
    """The values under a key, or None when the key is not there."""
    result = subprocess.run([WINE, "reg", "query", key], env=desktop, capture_output=True, text=True, timeout=180)
    if result.returncode != 0:
        return None
    values = {}
    for line in result.stdout.splitlines():
        parts = line.strip().split(None, 2)
        if len(parts) == 3 and parts[1].startswith("REG_"):
            values[parts[0]] = parts[2]
    return values


def folder(parent, name):
    made = parent / name
    made.mkdir()
    return made


def test_silent_install_start_and_uninstall_keeping_the_snippets(desktop, prefix, store, tmp_path):
    setup = BUILD / "quillbox-0.2.1-setup.exe"
    assert setup.is_file(), "build the installer first: cmake --build --preset windows --target installer"
    installed = subprocess.run([WINE, str(setup), "/S"], env=desktop, capture_output=True, timeout=300)
    assert installed.returncode == 0, installed.stderr

    local = roaming_folder(prefix).parent / "Local"
    program = local / "Programs" / "Quillbox"
    assert sorted(p.name for p in program.iterdir()) == ["WebView2Loader.dll", "quillbox.exe", "snippets-demo.json",
                                                        "uninstall.exe"]
    entry = registry(desktop, UNINSTALL_KEY)
    assert entry is not None
    assert (entry["DisplayName"], entry["DisplayVersion"], entry["Publisher"]) == ("Quillbox", "0.2.1", "Harrowlake")
    assert entry["DisplayIcon"].endswith("\\Programs\\Quillbox\\quillbox.exe,0")
    assert entry["UninstallString"].endswith('\\Programs\\Quillbox\\uninstall.exe"')
    assert int(entry["EstimatedSize"], 16) > 500  # kilobytes
    assert registry(desktop, RUN_KEY)["Quillbox"].endswith('\\Programs\\Quillbox\\quillbox.exe"')
    assert glob.glob(str(prefix / "drive_c" / "users" / "*" / "AppData" / "Roaming" / "Microsoft" / "Windows" /
                         "Start Menu" / "Programs" / "Quillbox.lnk"))
    # Sharp at high DPI.
    found = json.loads(probe(desktop, "resources", str(setup)).stdout.splitlines()[-1])
    assert "dpiAware" in found["manifest"] and ">true<" in found["manifest"]

    # No WebView2 runtime here: the installed program runs with the stand-in loader in place.
    standin = BUILD / "standin-bin" / "WebView2Loader.dll"
    shutil.copy(standin, program / "WebView2Loader.dll")
    first = Quillbox(desktop, folder(tmp_path, "first"), program / "quillbox.exe")
    try:
        first.wait_ready()
        first.send(0, '{"id":1,"op":"load_snippets","args":{}}')
        assert "ok" in first.reply(0, 1)
        # Installing again over the running copy asks it to end first, then puts every file back.
        again = subprocess.run([WINE, str(setup), "/S"], env=desktop, capture_output=True, timeout=300)
        assert again.returncode == 0, again.stderr
        status, _ = first.finish(timeout=STEP_TIMEOUT)
        assert status == 0
    finally:
        first.stop()
    assert (program / "WebView2Loader.dll").read_bytes() == (BUILD / "bin" / "WebView2Loader.dll").read_bytes()

    shutil.copy(standin, program / "WebView2Loader.dll")
    quillbox = Quillbox(desktop, folder(tmp_path, "second"), program / "quillbox.exe")
    try:
        quillbox.wait_ready()
        assert store.is_file()
        seeded = json.loads(store.read_text(encoding="utf-8"))
        cache = local / "Quillbox" / "WebView2"
        cache.mkdir(parents=True, exist_ok=True)
        (cache / "Cookies").write_text("x")
        # The runtime's processes still hold the cache a moment after Quillbox ended.
        holder = subprocess.Popen([WINE, str(BUILD / "tests" / "windows" / "quillbox_probe.exe"), "hold-file",
                                   windows_path(cache / "Cookies"), windows_path(program / "quillbox.exe")],
                                  env=desktop, stdout=subprocess.PIPE, text=True)
        assert holder.stdout.readline().strip() == "held"

        # Uninstalling asks the running copy to end instead of failing on its files.
        uninstall = subprocess.run([WINE, str(program / "uninstall.exe"), "/S"], env=desktop, capture_output=True,
                                   timeout=300)
        assert uninstall.returncode == 0
        assert holder.wait(timeout=STEP_TIMEOUT) == 0
        status, _ = quillbox.finish(timeout=STEP_TIMEOUT)
        assert status == 0
    finally:
        quillbox.stop()
    # The uninstaller finishes from a copy of itself in the temporary folder: once every program of
    # the prefix has ended, it is done.
    subprocess.run([WINESERVER, "-w"], env=desktop, check=True, timeout=600)
    assert not program.exists()
    assert registry(desktop, UNINSTALL_KEY) is None
    assert "Quillbox" not in (registry(desktop, RUN_KEY) or {})
    assert not (local / "Quillbox").exists()
    assert json.loads(store.read_text(encoding="utf-8")) == seeded


def test_unticking_start_with_windows_on_an_upgrade_removes_the_run_value(desktop, prefix, store):
    setup = BUILD / "quillbox-0.2.1-setup.exe"
    installed = subprocess.run([WINE, str(setup), "/S"], env=desktop, capture_output=True, timeout=300)
    assert installed.returncode == 0, installed.stderr
    try:
        assert "Quillbox" in registry(desktop, RUN_KEY)
        again = subprocess.run([WINE, str(setup), "/S", "/NOAUTOSTART"], env=desktop, capture_output=True, timeout=300)
        assert again.returncode == 0, again.stderr
        assert "Quillbox" not in (registry(desktop, RUN_KEY) or {})
        assert registry(desktop, UNINSTALL_KEY) is not None
    finally:
        program = roaming_folder(prefix).parent / "Local" / "Programs" / "Quillbox"
        subprocess.run([WINE, str(program / "uninstall.exe"), "/S"], env=desktop, capture_output=True, timeout=300)
        subprocess.run([WINESERVER, "-w"], env=desktop, check=False, timeout=600)


SIGNING = BUILD / "test-signing"


@pytest.mark.skipif(not (SIGNING / "quillbox.p12").is_file(),
                    reason="the build was configured without a signing certificate (scripts/test_windows.sh gives it one)")
def test_the_program_the_installer_and_the_uninstaller_are_signed_with_a_timestamp(desktop, prefix, store):
    setup = BUILD / "quillbox-0.2.1-setup.exe"
    installed = subprocess.run([WINE, str(setup), "/S", "/NOAUTOSTART"], env=desktop, capture_output=True, timeout=300)
    assert installed.returncode == 0, installed.stderr
    program = roaming_folder(prefix).parent / "Local" / "Programs" / "Quillbox"
    try:
        for signed in (BUILD / "bin" / "quillbox.exe", program / "quillbox.exe", setup, program / "uninstall.exe"):
            checked = subprocess.run(["osslsigncode", "verify", "-CAfile", str(SIGNING / "ca.pem"),
                                      "-TSA-CAfile", str(SIGNING / "ca.pem"), "-in", str(signed)],
                                     capture_output=True, text=True, timeout=120)
            assert checked.returncode == 0, f"{signed}: {checked.stdout} {checked.stderr}"
            assert "\nSignature verification: ok" in checked.stdout, signed
            assert "Timestamp Server Signature verification: ok" in checked.stdout, signed
            assert "Subject: /CN=Quillbox test signer" in checked.stdout, signed
    finally:
        subprocess.run([WINE, str(program / "uninstall.exe"), "/S"], env=desktop, capture_output=True, timeout=300)
        subprocess.run([WINESERVER, "-w"], env=desktop, check=False, timeout=600)
