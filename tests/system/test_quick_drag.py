"""The borderless quick window moves when the user drags its head, and only its head; the keys still
work after a click or a drag there."""

import json
import time

import pytest

from harness import wait_for
import pages
from pages import Quick

CENTRED = ((1280 - 560) // 2, (1024 - 360) // 2)


def drag(quillbox, x, start, offset, steps=10):
    """Presses the primary button at `start`, moves by `offset` in steps and lets go."""
    presses = quillbox.hook.eval("quick", "return window.presses")
    x.run("xdotool", "mousemove", "--sync", str(start[0]), str(start[1]), "mousedown", "1")
    # Once the page has seen the press, Quillbox has also had its request for a move: both come
    # from the web process in that order. A busy web process must not turn a drag into a click.
    wait_for(lambda: quillbox.hook.eval("quick", "return window.presses") > presses, "the page to see the press")
    for step in range(1, steps + 1):
        x.run("xdotool", "mousemove", "--sync", str(start[0] + offset[0] * step // steps),
              str(start[1] + offset[1] * step // steps))
    x.run("xdotool", "mouseup", "1")


def close_to(position, expected, slack=3):
    return all(abs(a - b) <= slack for a, b in zip(position, expected))


@pytest.fixture
def quick(quillbox, desktop):
    window = quillbox.hook.xid("quick")
    quillbox.hook.ok(op="toggle_quick")
    wait_for(lambda: desktop.x.is_viewable(window), "quick to show")
    wait_for(lambda: desktop.x.active_window() == window, "quick to take focus")
    assert desktop.x.geometry(window)[0] == CENTRED
    quillbox.hook.eval("quick", """
        window.presses = 0;
        window.addEventListener('mousedown', () => window.presses++, true);
        return null;
    """)
    return window


def box_of(quillbox, selector):
    """The element's box in the page, which fills the window: (left, top, width, height)."""
    return quillbox.hook.eval("quick", f"""
        const box = document.querySelector({selector!r}).getBoundingClientRect();
        return [box.left, box.top, box.width, box.height].map(Math.round);
    """)


def test_dragging_the_head_moves_quick_and_it_comes_back_there(quillbox, desktop, quick):
    x = desktop.x
    left, top, width, height = box_of(quillbox, ".quick__head")
    # A spot in the head between the brand and the hint, away from the window's edges.
    start = (CENTRED[0] + left + width // 2, CENTRED[1] + top + height // 2)
    drag(quillbox, x, start, (-200, -150))
    moved = (CENTRED[0] - 200, CENTRED[1] - 150)
    wait_for(lambda: close_to(x.geometry(quick)[0], moved), f"quick to move near {moved}")
    where = x.geometry(quick)[0]
    assert x.active_window() == quick and x.is_viewable(quick), "a drag keeps quick up and focused"

    quillbox.hook.ok(op="toggle_quick")
    wait_for(lambda: not x.is_viewable(quick), "quick to hide")
    quillbox.hook.ok(op="toggle_quick")
    wait_for(lambda: x.is_viewable(quick), "quick to show again")
    assert x.geometry(quick)[0] == where


def test_presses_outside_the_region_or_on_a_control_in_it_do_not_move_quick(quillbox, desktop, quick):
    x = desktop.x
    # A control inside the region is still the control's.
    quillbox.hook.eval("quick", """
        const field = document.createElement('input');
        field.className = 'in-head';
        document.querySelector('.quick__head').appendChild(field);
        return null;
    """)
    for selector in (pages.QUICK_INPUT, ".in-head"):
        left, top, width, height = box_of(quillbox, selector)
        drag(quillbox, x, (CENTRED[0] + left + width // 2, CENTRED[1] + top + height // 2), (-120, -90))
        time.sleep(0.3)  # a move the window manager had started would have shown by now
        assert x.geometry(quick)[0] == CENTRED, selector
        assert x.is_viewable(quick)


def test_the_page_cannot_reach_the_drag_handler(quillbox):
    assert quillbox.hook.eval("quick", "return typeof window.webkit?.messageHandlers?.windowDrag") == "undefined"


def focused_on_the_box(quillbox):
    return Quick(quillbox.hook).focused(pages.QUICK_INPUT)


def test_after_a_click_on_the_head_escape_still_hides_quick(quillbox, desktop, quick):
    x = desktop.x
    left, top, width, height = box_of(quillbox, ".quick__head")
    x.run("xdotool", "mousemove", "--sync", str(CENTRED[0] + left + width // 2),
          str(CENTRED[1] + top + height // 2), "click", "1")
    wait_for(lambda: quillbox.hook.eval("quick", "return window.presses") == 1, "the page to see the press")
    assert focused_on_the_box(quillbox)
    x.run("xdotool", "key", "Escape")
    wait_for(lambda: not x.is_viewable(quick), "quick hidden by Escape")


def test_after_a_drag_typing_finds_and_enter_copies(quillbox, desktop, quick):
    x = desktop.x
    left, top, width, height = box_of(quillbox, ".quick__head")
    drag(quillbox, x, (CENTRED[0] + left + width // 2, CENTRED[1] + top + height // 2), (150, 100))
    wait_for(lambda: close_to(x.geometry(quick)[0], (CENTRED[0] + 150, CENTRED[1] + 100)), "quick to move")
    assert focused_on_the_box(quillbox)

    x.type("hola", delay=60)
    wait_for(lambda: Quick(quillbox.hook).abbreviations() == [";hola"], "the match for 'hola'")
    x.run("xdotool", "key", "Return")
    wait_for(lambda: not x.is_viewable(quick), "quick hidden after the copy")
    stored = json.loads(quillbox.store_path.read_text(encoding="utf-8"))["snippets"]
    assert x.clipboard() == next(s["content"] for s in stored if s["abbreviation"] == ";hola")
