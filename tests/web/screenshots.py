"""Takes the README's screenshots from the real program under Xvfb.

    /usr/bin/python3 tests/web/screenshots.py build/bin/quillbox-testhook docs/screenshots
"""
import shutil
import sys
import tempfile
import time
from pathlib import Path

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("GdkX11", "3.0")
from gi.repository import Gdk, GdkX11  # noqa: E402

import test_pages_live as live  # noqa: E402


def capture(program, xid, path):
    time.sleep(2.5)  # let the web view paint, and the backdrop finish fading in
    display = GdkX11.X11Display.open(program.env["DISPLAY"])
    window = GdkX11.X11Window.foreign_new_for_display(display, int(xid))
    pixbuf = Gdk.pixbuf_get_from_window(window, 0, 0, window.get_width(), window.get_height())
    pixbuf.savev(str(path), "png", [], [])
    display.close()


def session(binary, store=None):
    root = Path(tempfile.mkdtemp(prefix="quillbox-shots-"))
    program = live.Program(root)
    if store is not None:
        program.store.parent.mkdir(parents=True)
        program.store.write_text(store)
    live.BINARY = binary
    try:
        program.start()
        yield program, program.window("^Quillbox$", "1024x720")
    finally:
        program.stop()
        shutil.rmtree(root, ignore_errors=True)


def main(binary, out):
    out = Path(out)
    out.mkdir(parents=True, exist_ok=True)
    click = "document.querySelectorAll({!r})[{}].click()"
    for program, main_window in session(binary):
        live.wait_for(lambda: program.page("main", "return document.querySelectorAll('.list__item').length"))
        program.page("main", click.format(".list__item", 1))
        capture(program, main_window, out / "manager.png")
        program.page("main", click.format(".header__actions button", 1))
        capture(program, main_window, out / "about.png")
        program.page("main", click.format(".modal__cta .btn--ghost", 0))
        program.page("main", click.format(".header__actions button", 0))
        capture(program, main_window, out / "help.png")
        program.page("main", click.format(".modal__cta .btn--ghost", 0))
        program.hook({"op": "toggle_quick"})
        live.wait_for(lambda: program.page("quick", "return document.hasFocus()"))
        program.x("xdotool", "type", "--delay", "60", "a")
        capture(program, program.window("Búsqueda", "560x360"), out / "quick.png")
    for program, main_window in session(binary, '{"snippets": []}'):
        capture(program, main_window, out / "empty.png")


if __name__ == "__main__":
    main(*sys.argv[1:3])
