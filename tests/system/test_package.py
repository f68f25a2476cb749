"""The Debian package, built by CPack from this build: its contents, its checks, and the unpacked
program run for real. Nothing is installed into the machine: the package is unpacked with
dpkg -x into a scratch folder, and the program runs with the test desktop's own home."""

import configparser
import json
import os
import shutil
import subprocess
import tempfile
from pathlib import Path

import pytest

from harness import TIMEOUT, wait_for

APP_ID = "com.harrowlake.quillbox"
ICON_SIZES = (16, 32, 48, 64, 128, 256)
EXPECTED_FILES = {
    "/usr/bin/quillbox",
    "/usr/share/quillbox/snippets-demo.json",
    f"/usr/share/applications/{APP_ID}.desktop",
    f"/usr/share/metainfo/{APP_ID}.metainfo.xml",
    f"/usr/share/dbus-1/services/{APP_ID}.service",
    f"/etc/xdg/autostart/{APP_ID}.desktop",
    f"/usr/share/icons/hicolor/scalable/apps/{APP_ID}.svg",
    "/usr/share/doc/quillbox/copyright",
    "/usr/share/doc/quillbox/changelog.gz",
    "/usr/share/man/man1/quillbox.1.gz",
    *(f"/usr/share/icons/hicolor/{n}x{n}/apps/{APP_ID}.png" for n in ICON_SIZES),
}


def run(*args, **kwargs):
    done = subprocess.run(args, capture_output=True, text=True, timeout=240, **kwargs)
    assert done.returncode == 0, f"{args[0]} failed ({done.returncode}):\n{done.stdout}\n{done.stderr}"
    return done.stdout


@pytest.fixture(scope="module")
def package():
    """Builds the package once for this file, into a scratch folder."""
    build = os.environ.get("QUILLBOX_BUILD_DIR")
    if not build:
        pytest.fail("QUILLBOX_BUILD_DIR is not set (run the tests through CTest)")
    scratch = Path(tempfile.mkdtemp(prefix="quillbox-package-"))
    try:
        run("cpack", "-G", "DEB", "--config", f"{build}/CPackConfig.cmake", "-B", str(scratch / "out"))
        debs = list((scratch / "out").glob("*.deb"))
        assert len(debs) == 1, debs
        yield debs[0]
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


@pytest.fixture(scope="module")
def unpacked(package):
    root = Path(tempfile.mkdtemp(prefix="quillbox-unpacked-"))
    try:
        run("dpkg", "-x", str(package), str(root))
        yield root
    finally:
        shutil.rmtree(root, ignore_errors=True)


def field(package, name):
    return run("dpkg-deb", "-f", str(package), name).strip()


def test_control_fields_and_dependencies(package):
    assert package.name.startswith("quillbox_0.2.1_")
    assert field(package, "Package") == "quillbox"
    assert field(package, "Version") == "0.2.1"
    assert field(package, "Maintainer") == "Harrowlake <quillbox@harrowlake.com>"
    assert field(package, "Homepage") == "https://harrowlake.com/herramientas/quillbox"
    depends = [d.strip().split(" ")[0] for d in field(package, "Depends").split(",")]
    # Computed from the program's libraries, plus gapplication for the menu entry's actions; Debian
    # 13 names some of them with "t64" (which provide the older names, so Debian 12's still resolve).
    for needed in ("libglib2.0-bin", "libgtk-3-0", "libwebkit2gtk-4.1-0", "libbrotli1", "libx11-6"):
        assert needed in depends or needed + "t64" in depends, depends
    # simdjson is compiled in: its library has another name on every release.
    assert not [d for d in depends if d.startswith("libsimdjson")], depends
    # Every dependency resolves on this system (simulated: nothing is installed).
    simulated = run("apt-get", "install", "-s", "--no-install-recommends", str(package.resolve()))
    assert "Inst quillbox" in simulated or "quillbox is already the newest" in simulated


def test_file_list_is_exactly_the_installation(package):
    listing = run("dpkg-deb", "-c", str(package))
    files, modes = set(), {}
    for line in listing.splitlines():
        parts = line.split()
        mode, owner, path = parts[0], parts[1], parts[5]
        assert owner == "root/root", line
        path = path[1:] if path.startswith(".") else path
        if not mode.startswith("d"):
            files.add(path)
            modes[path] = mode
    assert files == EXPECTED_FILES
    assert modes["/usr/bin/quillbox"] == "-rwxr-xr-x"
    assert all(mode == "-rw-r--r--" for path, mode in modes.items() if path != "/usr/bin/quillbox")
    # /etc files are the administrator's: kept over upgrades.
    conffiles = run("dpkg-deb", "-I", str(package), "conffiles")
    assert conffiles.split() == [f"/etc/xdg/autostart/{APP_ID}.desktop"]


def test_lintian_and_desktop_checks_are_clean(package, unpacked):
    # Overrides, each with its reason, live in the package itself.
    out = run("lintian", "--fail-on", "error,warning,info", "--display-info", str(package))
    assert out.strip() == "", out
    for entry in (unpacked / f"usr/share/applications/{APP_ID}.desktop", unpacked / f"etc/xdg/autostart/{APP_ID}.desktop"):
        assert run("desktop-file-validate", str(entry)).strip() == "", entry
    out = run("appstreamcli", "validate", "--no-net", "--pedantic", str(unpacked / f"usr/share/metainfo/{APP_ID}.metainfo.xml"))
    assert "Validation was successful" in out


def test_desktop_and_service_files_name_the_program_and_its_actions(unpacked):
    entry = configparser.ConfigParser(interpolation=None)
    entry.optionxform = str
    entry.read(unpacked / f"usr/share/applications/{APP_ID}.desktop", encoding="utf-8")
    main = entry["Desktop Entry"]
    assert (main["Exec"], main["Icon"], main["StartupWMClass"]) == ("quillbox", APP_ID, APP_ID)
    actions = {name: entry[f"Desktop Action {name}"] for name in main["Actions"].strip(";").split(";")}
    assert {name: (a["Name"], a["Exec"]) for name, a in actions.items()} == {
        "quick-search": ("Búsqueda rápida", f"gapplication action {APP_ID} quick-search"),
        "show-manager": ("Abrir gestor", f"gapplication action {APP_ID} show-manager"),
    }
    service = (unpacked / f"usr/share/dbus-1/services/{APP_ID}.service").read_text()
    assert service.split() == ["[D-BUS", "Service]", f"Name={APP_ID}", "Exec=/usr/bin/quillbox"]


def test_unpacked_program_seeds_the_store_from_its_share_folder(unpacked, desktop):
    program = unpacked / "usr/bin/quillbox"
    demo = unpacked / "usr/share/quillbox/snippets-demo.json"
    assert not (program.parent / "snippets-demo.json").exists()
    process = desktop.spawn(str(program), stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    # The manager's page loads the store as it first renders, which seeds it.
    wait_for(lambda: process.poll() is not None or desktop.store_path.is_file(), "the store file", timeout=60)
    assert process.poll() is None, process.stderr.read()
    demo_ids = [s["id"] for s in json.loads(demo.read_text(encoding="utf-8"))["snippets"]]
    stored = json.loads(desktop.store_path.read_text(encoding="utf-8"))
    assert demo_ids and [s["id"] for s in stored["snippets"]] == demo_ids
    assert str(desktop.data_home) in str(desktop.store_path)


def test_desktop_action_starts_quillbox_through_its_service_file(unpacked, desktop):
    """The menu entry's quick-search action on a session where Quillbox is not running: the bus
    starts it from the service file, and it shows quick search."""
    services = desktop.root / "services"
    services.mkdir()
    installed = (unpacked / f"usr/share/dbus-1/services/{APP_ID}.service").read_text()
    (services / f"{APP_ID}.service").write_text(
        installed.replace("Exec=/usr/bin/quillbox", f"Exec={unpacked}/usr/bin/quillbox"))
    config = desktop.root / "bus.conf"
    config.write_text("<busconfig><include>/usr/share/dbus-1/session.conf</include>"
                      f"<servicedir>{services}</servicedir></busconfig>")
    bus = desktop.spawn("dbus-daemon", f"--config-file={config}", "--nofork", "--nopidfile", "--print-address=1",
                        stdout=subprocess.PIPE, text=True)
    env = dict(desktop.env, DBUS_SESSION_BUS_ADDRESS=bus.stdout.readline().strip())

    entry = configparser.ConfigParser(interpolation=None)
    entry.read(unpacked / f"usr/share/applications/{APP_ID}.desktop", encoding="utf-8")
    command = entry["Desktop Action quick-search"]["Exec"].split()
    try:
        subprocess.run(command, env=env, check=True, timeout=TIMEOUT * 3)
        check_quick_search_shown(desktop.x)
    finally:
        # The bus started it: end it by the process id the bus knows.
        owner = subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                                "/org/freedesktop/DBus", "--method",
                                "org.freedesktop.DBus.GetConnectionUnixProcessID", APP_ID],
                               env=env, capture_output=True, text=True, timeout=TIMEOUT)
        if owner.returncode == 0:
            os.kill(int(owner.stdout.strip("()\n, ").split()[1]), 15)


def check_quick_search_shown(x):
    def viewable(title):
        found = x.run("xdotool", "search", "--onlyvisible", "--name", f"^{title}$", check=False).split()
        return found[0] if found else None
    wait_for(lambda: viewable("Quillbox · Búsqueda rápida"), "quick search", timeout=60)
    assert viewable("Quillbox")
    assert x.property(viewable("Quillbox"), "WM_CLASS") == f'"{APP_ID}", "{APP_ID}"'
