"""The pages when the web-font service hangs instead of failing: both are drawn with the fallback fonts
all the same, and take the web fonts when they come. Quillbox runs in a network of its own where
the service misbehaves (private_network.py); nothing leaves that network."""
import json

import gi
import pytest

gi.require_version("Gdk", "3.0")
gi.require_version("GdkX11", "3.0")
from gi.repository import Gdk, GdkX11  # noqa: E402

from harness import Quillbox, desktop_session, wait_for  # noqa: E402
from private_network import environment, wrapper  # noqa: E402

# The accent (#0071e3): the manager's primary button and quick search's abbreviations. A web view
# that has drawn nothing is one flat colour without it.
ACCENT = bytes((0x00, 0x71, 0xE3))

FONTS = """return {
    media: document.querySelector('link[rel="stylesheet"]').getAttribute('media'),
    dmSans: [...document.fonts].filter((f) => f.family.replace(/["']/g, '') === 'DM Sans').map((f) => f.status),
};"""


def drawn(desktop, xid):
    """Whether the window shows the page: the accent colour is somewhere in it."""
    display = GdkX11.X11Display.open(desktop.env["DISPLAY"])
    try:
        window = GdkX11.X11Window.foreign_new_for_display(display, int(xid))
        picture = Gdk.pixbuf_get_from_window(window, 0, 0, window.get_width(), window.get_height())
        if picture is None:
            return False
        # A blank view is one flat colour, in which these three bytes never follow each other.
        return ACCENT in picture.get_pixels()
    finally:
        display.close()


def font_host(state):
    return json.loads((state / "state.json").read_text())


@pytest.fixture
def behind(tmp_path):
    """Starts Quillbox behind a fault; yields (program, hook, the fault's state folder)."""
    running = []

    def start(desktop, fault):
        state = tmp_path / fault
        state.mkdir()
        program = Quillbox(desktop, wrapper=wrapper(fault, state), extra_env=environment(fault))
        running.append(program)
        return program, program.connect(loaded=False).hook, state

    yield start
    for program in running:
        program.stop()


@pytest.mark.parametrize("fault", ["drop", "stall", "proxy"])
def test_both_pages_are_drawn_while_the_font_service_hangs(behind, fault):
    with desktop_session() as desktop:
        program, hook, state = behind(desktop, fault)
        wait_for(lambda: drawn(desktop, hook.xid("main")), "the manager drawn")
        hook.ok(op="toggle_quick")
        wait_for(lambda: drawn(desktop, hook.xid("quick")), "quick search drawn")
        for page in ("main", "quick"):
            assert hook.eval(page, FONTS)["dmSans"] == [], page
        if fault != "drop":
            # Still unanswered: the pages did not wait for it (a dropped packet leaves nothing to count).
            assert font_host(state)["held"] >= 1
        assert "error" not in program.stderr().lower()


def test_fonts_that_come_late_are_taken_when_they_come(behind):
    with desktop_session() as desktop:
        _, hook, state = behind(desktop, "slow")
        wait_for(lambda: drawn(desktop, hook.xid("main")), "the manager drawn")
        assert font_host(state)["held"] >= 1 and font_host(state)["answered"] == 0
        assert hook.eval("main", FONTS) == {"media": "print", "dmSans": []}

        (state / "release").touch()
        for page in ("main", "quick"):
            # The style sheet applies again to every medium, and its font is loaded for the page's text.
            wait_for(lambda: hook.eval(page, FONTS) == {"media": None, "dmSans": ["loaded"]}, f"the fonts in {page}")
        assert font_host(state)["answered"] >= 2
