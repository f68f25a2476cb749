"""The manager's dialogs as drawn by the real engine: Help's height bound, and nothing of the page
behind drawn over About."""
import json
import time

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("GdkX11", "3.0")
from gi.repository import Gdk, GdkX11  # noqa: E402

from harness import Quillbox, wait_for  # noqa: E402

SETTLED = "await Promise.all(document.getAnimations().map((a) => a.finished)); return null;"


def long_store(count=40):
    return json.dumps({"snippets": [
        {"id": f"id{i}", "abbreviation": f";s{i}", "content": "x", "name": f"Nombre {i}", "group": "General",
         "enabled": True, "created": "2026-01-01T00:00:00.000Z", "modified": "2026-01-01T00:00:00.000Z"}
        for i in range(count)]})


def start(desktop):
    desktop.store_path.parent.mkdir(parents=True)
    desktop.store_path.write_text(long_store(), encoding="utf-8")
    program = Quillbox(desktop).connect()
    wait_for(lambda: program.hook.eval("main", "return document.querySelectorAll('.list__item').length"), "the list")
    return program


def test_help_is_at_most_86_percent_of_the_window_and_scrolls_inside(desktop):
    program = start(desktop)
    try:
        hook, x = program.hook, desktop.x
        # The smallest manager: the guide is taller than the window there.
        x.run("xdotool", "windowsize", "--sync", str(hook.xid("main")), "720", "520")
        wait_for(lambda: hook.eval("main", "return innerHeight") == 520, "the smaller window")
        hook.eval("main", "document.querySelectorAll('.header__actions button')[0].click(); return null;")
        wait_for(lambda: hook.eval("main", "return document.querySelector('.help__title') !== null"), "Help")
        box = hook.eval("main", """const box = document.querySelector('.modal--wide');
            return {height: box.getBoundingClientRect().height, window: innerHeight,
                    scrolls: box.scrollHeight > box.clientHeight};""")
        assert box["height"] <= 0.86 * box["window"] + 0.5, box
        assert box["scrolls"], box
    finally:
        program.stop()


def strip(desktop, xid, left, top, width, height):
    """The pixels of a part of the window, as rows of RGB triples."""
    display = GdkX11.X11Display.open(desktop.env["DISPLAY"])
    try:
        window = GdkX11.X11Window.foreign_new_for_display(display, int(xid))
        picture = Gdk.pixbuf_get_from_window(window, left, top, width, height)
        pixels, stride, channels = picture.get_pixels(), picture.get_rowstride(), picture.get_n_channels()
        return [[tuple(pixels[row * stride + column * channels:][:3]) for column in range(width)]
                for row in range(height)]
    finally:
        display.close()


def test_the_sidebar_scroll_bar_is_not_drawn_over_about(desktop):
    program = start(desktop)
    try:
        hook, x = program.hook, desktop.x
        xid = hook.xid("main")
        x.run("xdotool", "windowactivate", "--sync", str(xid))
        # The pointer over the sidebar's right edge shows its scroll bar, as it does on the way to the header.
        sidebar = hook.eval("main", "const r = document.querySelector('.sidebar').getBoundingClientRect();"
                                    "return [r.right, r.top, r.bottom];")
        x.run("xdotool", "mousemove", "--window", str(xid), str(int(sidebar[0]) - 4), str(int(sidebar[1]) + 200))
        time.sleep(0.3)
        hook.eval("main", "document.querySelectorAll('.header__actions button')[1].click(); return null;")
        wait_for(lambda: hook.eval("main", "return document.querySelector('.modal__meta') !== null"), "About")
        hook.eval("main", SETTLED)
        box = hook.eval("main", "const r = document.querySelector('.modal').getBoundingClientRect();"
                                "return [r.left, r.top, r.right, r.bottom];")
        # Where the sidebar's right edge runs under the dialog box: white (give or take the last step of
        # a blend) while the bar would show, which is drawn in greys from 184 to 238.
        left, right = int(max(box[0], sidebar[0] - 16)), int(min(box[2], sidebar[0]))
        top, bottom = int(max(box[1], sidebar[1])) + 30, int(min(box[3], sidebar[2])) - 30
        assert right - left >= 8 and bottom - top >= 40, (box, sidebar)
        deadline = time.monotonic() + 1.5
        while time.monotonic() < deadline:
            seen = {pixel for row in strip(desktop, xid, left, top, right - left, bottom - top) for pixel in row}
            assert min(min(pixel) for pixel in seen) >= 250, sorted(seen)[:8]
            time.sleep(0.1)
    finally:
        program.stop()
