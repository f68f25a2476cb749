#!/usr/bin/env python3
"""Quillbox's layers, checked on every #include:

- nothing under native/platform/ includes a shell header: the seam runs one way;
- nothing under native/core/, native/shell/ or config/ includes a platform backend's header
  (native/platform/<backend>/) or a toolkit's or system GUI's header (GTK, GDK, WebKit, GLib, X11,
  Wayland, Windows, WebView2, ...): portable code stays portable. The one exception is the store's
  file layer, one file per system (native/core/file_layer_<system>.cpp), which exists to make the
  system's own file calls: it may include the Windows API headers, never a toolkit's.

Usage: check_layering.py SOURCE_ROOT. Prints each offending line and exits 1 when there is one.
"""
import re
import sys
from pathlib import Path

SOURCE_SUFFIXES = {".c", ".cc", ".cpp", ".cxx", ".h", ".hh", ".hpp", ".hxx", ".inc", ".ipp"}
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')

# Headers that belong to a toolkit or a system's GUI, matched on the path as written.
TOOLKIT = re.compile(
    r"^(gtk|gdk|gdkx|gdk-pixbuf|gio|glib|gobject|gmodule|webkit2?|webkitgtk[^/]*|jsc|libsoup|soup|"
    r"X11|xcb|wayland[^/]*|libportal|dbus|appindicator|libayatana[^/]*)/"
    r"|^(glib|glib-object|gio|gtk|gdk|gmodule|webkit2|jsc|wayland-client|wayland-server|Xlib|xcb)\.h$"
    r"|^(winuser|wingdi|shellapi|shobjidl|commctrl|dwmapi|wrl|webview2|webview2environmentoptions)(\.h)?$"
    r"|^wrl/",
    re.IGNORECASE,
)
# The Windows API's own headers: toolkit-free, but a system's all the same.
SYSTEM_API = re.compile(
    r"^(windows|winbase|windef|winerror|fileapi|handleapi|processthreadsapi|shlobj|shlwapi|knownfolders|"
    r"objbase|combaseapi)(\.h)?$",
    re.IGNORECASE,
)
FILE_LAYER = re.compile(r"^native/core/file_layer_[a-z0-9]+\.cpp$")
SHELL_HEADER = re.compile(r"^shell/")
BACKEND_HEADER = re.compile(r"^platform/[^/]+/")


def sources(folder):
    if not folder.is_dir():
        return
    for path in sorted(folder.rglob("*")):
        if path.is_file() and path.suffix.lower() in SOURCE_SUFFIXES:
            yield path


def includes(path):
    for number, line in enumerate(path.read_text(encoding="utf-8", errors="replace").splitlines(), 1):
        match = INCLUDE.match(line)
        if match:
            yield number, match.group(1), match.group(2).strip()


def check(root):
    faults = []
    for path in sources(root / "native" / "platform"):
        for number, _, header in includes(path):
            if SHELL_HEADER.match(header):
                faults.append(f"{path.relative_to(root)}:{number}: the backend includes shell header {header}")
    for folder in ("native/core", "native/shell", "config"):
        for path in sources(root / folder):
            for number, _, header in includes(path):
                if BACKEND_HEADER.match(header):
                    faults.append(f"{path.relative_to(root)}:{number}: portable code includes backend header {header}")
                elif TOOLKIT.search(header):
                    faults.append(f"{path.relative_to(root)}:{number}: portable code includes toolkit header {header}")
                elif SYSTEM_API.search(header) and not FILE_LAYER.match(path.relative_to(root).as_posix()):
                    faults.append(f"{path.relative_to(root)}:{number}: portable code includes system header {header}")
    return faults


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    root = Path(argv[1]).resolve()
    if not (root / "native" / "platform").is_dir():
        print(f"{root} holds no native/platform/", file=sys.stderr)
        return 2
    faults = check(root)
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} include(s) cross Quillbox's layers")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
