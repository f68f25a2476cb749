"""Takes the README's screenshots from the real program, on the system tests' private desktop.

    /usr/bin/python3 tests/system/screenshots.py build/bin/quillbox-testhook docs/screenshots
"""
import json
import sys
import time
from contextlib import contextmanager
from pathlib import Path

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("GdkX11", "3.0")
from gi.repository import Gdk, GdkX11  # noqa: E402

from harness import Quillbox, desktop_session, wait_for  # noqa: E402
import pages  # noqa: E402


def capture(desktop, hook, page, xid, path, shows):
    """Saves the window once the page `shows` what the picture is for (a script condition), has drawn
    it and the picture holds still: under load the web view may paint seconds after the page changed."""
    wait_for(lambda: hook.eval(page, f"return Boolean({shows});"), f"{path.name}: {shows}")
    hook.eval(page, "await Promise.all(document.getAnimations().map((a) => a.finished));"
                    "await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));"
                    "return null;")
    display = GdkX11.X11Display.open(desktop.env["DISPLAY"])
    window = GdkX11.X11Window.foreign_new_for_display(display, int(xid))
    grab = lambda: Gdk.pixbuf_get_from_window(window, 0, 0, window.get_width(), window.get_height())
    previous = grab()
    deadline = time.monotonic() + 30
    while True:
        time.sleep(0.75)
        pixbuf = grab()
        if pixbuf.get_pixels() == previous.get_pixels():
            break
        if time.monotonic() > deadline:
            raise AssertionError(f"{path.name}: the window never held still")
        previous = pixbuf
    pixbuf.savev(str(path), "png", [], [])
    display.close()


@contextmanager
def session(binary, store=None):
    with desktop_session(prefix="quillbox-shots-") as desktop:
        if store is not None:
            desktop.store_path.parent.mkdir(parents=True)
            desktop.store_path.write_text(store, encoding="utf-8")
        program = Quillbox(desktop, program=binary)
        try:
            yield desktop, program.connect().hook
        finally:
            program.stop()


def main(binary, out):
    out = Path(out)
    out.mkdir(parents=True, exist_ok=True)
    click = "document.querySelectorAll({!r})[{}].click(); return null;"
    with session(binary) as (desktop, hook):
        main_window = hook.xid("main")
        wait_for(lambda: hook.eval("main", f"return document.querySelectorAll({json.dumps(pages.ROW)}).length"),
                 "the manager's list")
        hook.eval("main", click.format(pages.ROW, 1))
        capture(desktop, hook, "main", main_window, out / "manager.png", pages.query(pages.EDITOR_TITLE))
        hook.eval("main", click.format(".header__actions button", 1))
        capture(desktop, hook, "main", main_window, out / "about.png", "document.querySelector('.modal__title')")
        hook.eval("main", click.format(".modal__cta .btn--ghost", 0))
        hook.eval("main", click.format(".header__actions button", 0))
        capture(desktop, hook, "main", main_window, out / "help.png", "document.querySelector('.help__title')")
        hook.eval("main", click.format(".modal__cta .btn--ghost", 0))
        hook.ok(op="toggle_quick")
        wait_for(lambda: hook.eval("quick", "return document.hasFocus()"), "quick to take focus")
        desktop.x.type("a", delay=60)
        capture(desktop, hook, "quick", hook.xid("quick"), out / "quick.png",
                f"{pages.query(pages.QUICK_INPUT)}.value === 'a'")
    with session(binary, '{"snippets": []}') as (desktop, hook):
        capture(desktop, hook, "main", hook.xid("main"), out / "empty.png",
                f"{pages.query(pages.COUNT)}?.textContent === '0 snippets'")
    with session(binary, '\ufeff{"snippets": []}') as (desktop, hook):
        capture(desktop, hook, "main", hook.xid("main"), out / "unreadable.png",
                pages.query(pages.NOTICE))


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(*sys.argv[1:3])
