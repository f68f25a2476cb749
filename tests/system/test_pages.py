"""The pages in the real program, typed into with real keys: the manager's typing reaches
snippets.json, quick search finds it on its next focus gain, Enter copies, Escape and focus loss hide."""

import json

from harness import Quillbox, wait_for
import pages
from pages import Manager, Quick

CONTENT = "Hola {fecha}\nchao"
BEFORE = "lo que había antes"


def stored_snippets(quillbox):
    path = quillbox.store_path
    return json.loads(path.read_text(encoding="utf-8"))["snippets"] if path.is_file() else None


def add_snippet_in_manager(quillbox, desktop):
    """Adds ";e2e" with CONTENT through the manager's "Nuevo snippet", typed with real keys; returns
    the store as it was before, once the new snippet is on disk."""
    hook, x = quillbox.hook, desktop.x
    demo = wait_for(lambda: stored_snippets(quillbox), "the seeded store")
    # Both pages hold the seeded store before anything changes.
    manager, quick = Manager(hook), Quick(hook)
    wait_for(lambda: manager.count() == f"{len(demo)} snippets", "the store in the manager")
    quick_rows = wait_for(quick.abbreviations, "the store in quick")
    assert quick_rows == [s["abbreviation"] for s in demo[:8]]

    manager.click(pages.NEW_SNIPPET)
    wait_for(lambda: manager.title() == "Nuevo snippet", "the new snippet in the editor")
    x.run("xdotool", "windowactivate", "--sync", str(hook.xid("main")))
    manager.focus(pages.ABBREVIATION)
    x.type(";e2e")
    # Keys reach the web process later than xdotool returns: wait before moving focus.
    wait_for(lambda: hook.eval("main", "return document.activeElement.value") == ";e2e", "';e2e' typed")
    manager.focus(pages.CONTENT)
    x.type(CONTENT)
    wait_for(lambda: (stored_snippets(quillbox) or [{}])[0].get("content") == CONTENT,
             f"the typed content on disk ({quillbox.store_path})")
    return demo


def show_quick(quillbox, desktop):
    quick = quillbox.hook.xid("quick")
    quillbox.hook.ok(op="toggle_quick")
    wait_for(lambda: desktop.x.is_viewable(quick) and quillbox.hook.eval("quick", "return document.hasFocus()"),
             "quick shown and focused")
    return quick


def test_manager_typing_reaches_the_store_file(quillbox, desktop):
    demo = add_snippet_in_manager(quillbox, desktop)
    snippets = stored_snippets(quillbox)
    new = snippets[0]
    assert (new["abbreviation"], new["name"], new["group"], new["enabled"]) == (";e2e", "", "General", True)
    assert new["created"] < new["modified"]
    assert snippets[1:] == demo


def test_quick_finds_it_on_focus_and_enter_copies_it(quillbox, desktop):
    add_snippet_in_manager(quillbox, desktop)
    x, page = desktop.x, Quick(quillbox.hook)
    quick = show_quick(quillbox, desktop)
    wait_for(lambda: ";e2e" in page.abbreviations(), "the manager's snippet in quick")

    x.type("e2e", delay=60)
    wait_for(lambda: page.abbreviations() == [";e2e"], "one result")
    x.run("xdotool", "key", "Return")

    wait_for(lambda: not x.is_viewable(quick), "quick hidden after the copy")
    assert x.clipboard() == CONTENT


def test_escape_hides_quick_without_copying(quillbox, desktop):
    x, page = desktop.x, Quick(quillbox.hook)
    desktop.own_clipboard(BEFORE)
    quick = show_quick(quillbox, desktop)
    x.type("firma", delay=60)
    # ";firma" matches and is highlighted, so Enter would copy it: Escape must not.
    wait_for(lambda: page.search_text() == "firma" and page.abbreviations()[:1] == [";firma"], "the query's match")
    x.run("xdotool", "key", "Escape")
    wait_for(lambda: not x.is_viewable(quick), "quick hidden by Escape")
    assert x.clipboard() == BEFORE

    # The next focus gain empties the query left over from the last use.
    show_quick(quillbox, desktop)
    assert page.search_text() == ""


def test_quick_hides_when_another_window_takes_focus(quillbox, desktop):
    x = desktop.x
    desktop.own_clipboard(BEFORE)
    quick = show_quick(quillbox, desktop)
    x.run("xdotool", "windowactivate", str(quillbox.hook.xid("main")))
    wait_for(lambda: not x.is_viewable(quick), "quick hidden on focus loss")
    assert x.clipboard() == BEFORE


def test_after_tab_typing_still_reaches_the_box_and_escape_hides(quillbox, desktop):
    x, page = desktop.x, Quick(quillbox.hook)
    quick = show_quick(quillbox, desktop)
    x.run("xdotool", "key", "Tab")
    wait_for(lambda: not page.focused(pages.QUICK_INPUT), "Tab to take the focus off the box")
    x.type("hola", delay=60)
    wait_for(lambda: page.abbreviations() == [";hola"], "the match for 'hola'")
    x.run("xdotool", "key", "Escape")
    wait_for(lambda: not x.is_viewable(quick), "quick hidden by Escape")

def test_arrow_keys_keep_the_highlighted_row_in_view_under_a_resting_pointer(quillbox, desktop):
    hook, x = quillbox.hook, desktop.x
    quick = hook.xid("quick")
    wait_for(lambda: len(Quick(hook).abbreviations()) == 8, "eight rows of the demo store")
    # The pointer rests over the list where quick will show; the list scrolls under it.
    x.run("xdotool", "mousemove", "--sync", "640", "560")
    x.run("xdotool", "key", "ctrl+space")
    wait_for(lambda: x.is_viewable(quick) and hook.eval("quick", "return document.hasFocus()"), "quick focused")

    x.run("xdotool", "key", "--delay", "80", *["Down"] * 7)
    geometry = """
        const rows = [...document.querySelectorAll('%s')];
        const active = rows.findIndex((r) => r.classList.contains('quick__item--active'));
        const row = rows[active].getBoundingClientRect();
        const element = document.querySelector('.quick__list');
        const list = element.getBoundingClientRect();
        return {active, row: [row.top, row.bottom], list: [list.top, list.bottom], height: innerHeight,
                overflows: element.scrollHeight > element.clientHeight};
    """ % pages.QUICK_ROW
    seen = wait_for(lambda: (lambda g: g if g["active"] == 7 else None)(hook.eval("quick", geometry)),
                    "the eighth row highlighted")
    assert seen["overflows"], "eight rows must not fit, or nothing here needs scrolling"
    assert seen["list"][0] <= seen["row"][0] and seen["row"][1] <= seen["list"][1] <= seen["height"], seen


def test_manager_fits_its_minimum_size_without_sideways_scrolling(quillbox, desktop):
    hook, x = quillbox.hook, desktop.x
    main = hook.xid("main")
    manager = Manager(hook)
    # The list is drawn after the first load's reply, which can come after the hook answers.
    wait_for(lambda: manager.has(pages.ROW), "the list")
    manager.click(pages.ROW)
    wait_for(lambda: manager.has(".field__row"), "the editor")
    x.run("xdotool", "windowsize", "--sync", str(main), "720", "520")
    wait_for(lambda: hook.eval("main", "return [innerWidth, innerHeight]") == [720, 520], "the page at 720 × 520")
    widths = hook.eval("main", """
        const root = document.documentElement;
        const editor = document.querySelector('%s');
        const group = document.querySelectorAll('.field__row .field__input')[1].getBoundingClientRect();
        return {scroll: root.scrollWidth, client: root.clientWidth, editorScroll: editor.scrollWidth,
                editorClient: editor.clientWidth, groupRight: group.right};
    """ % pages.EDITOR)
    assert widths["scroll"] == widths["client"] == 720, widths
    # The editor scrolls by itself: it must not scroll sideways either, and "Grupo" ends inside its padding.
    assert widths["editorScroll"] == widths["editorClient"], widths
    assert widths["groupRight"] <= 720 - 36, widths


def seed_one_snippet(desktop, abbreviation, content, name, prefix=""):
    """Writes a store of one snippet in "General" before start-up; returns the text written."""
    store = desktop.store_path
    store.parent.mkdir(parents=True)
    text = prefix + json.dumps({"snippets": [{
        "id": "1", "abbreviation": abbreviation, "content": content, "name": name, "group": "General",
        "enabled": True, "created": "2026-01-01T00:00:00.000Z", "modified": "2026-01-01T00:00:00.000Z"}]})
    store.write_text(text, encoding="utf-8")
    return text


def test_a_store_with_a_byte_order_mark_is_told_and_kept_aside_by_the_first_save(desktop):
    store = desktop.store_path
    original = seed_one_snippet(desktop, ";bom", "escrito en otro editor", "Con BOM", prefix="\ufeff")
    program = Quillbox(desktop).connect()
    try:
        hook, x = program.hook, desktop.x
        manager = Manager(hook)
        notice = wait_for(lambda: manager.text(pages.NOTICE), "the notice")
        assert notice == ("No se pudo leer snippets.json. Al guardar, se conservará una copia junto a él. "
                          "(el texto empieza con una marca de orden de bytes (BOM), que no se admite "
                          "en la línea 1, columna 1)")
        assert hook.eval("quick", "return document.querySelector('.quick__empty')?.textContent") == "Sin resultados"

        manager.click(pages.NEW_SNIPPET)
        x.run("xdotool", "windowactivate", "--sync", str(hook.xid("main")))
        manager.focus(pages.ABBREVIATION)
        x.type(";nuevo")
        wait_for(lambda: json.loads(store.read_text(encoding="utf-8"))["snippets"][0]["abbreviation"] == ";nuevo",
                 "the change on disk")
        copies = sorted(store.parent.glob("snippets.invalid-*.json"))
        assert len(copies) == 1 and copies[0].read_text(encoding="utf-8") == original
        wait_for(lambda: manager.text(pages.NOTICE).startswith(
            f"No se pudo leer snippets.json. Se conservó una copia junto a él: {copies[0].name}. "), "the notice naming it")
    finally:
        program.stop()


BIG_LINE = "2026-03-04 10:21:07 pedido 4411 enviado a la dirección · ñandú\n"
BIG = BIG_LINE * 4000  # about 250 KiB: edited in blocks of lines, most of them off screen


def test_a_big_content_takes_keys_line_breaks_and_a_whole_deletion_as_a_text_area_would(desktop):
    """The blocks a big content is edited in: keys at its start, a line break, a Backspace joining
    two blocks, Ctrl+A then Backspace over blocks never laid out, and the text area back for what is
    left; the store holds each state."""
    store = desktop.store_path
    seed_one_snippet(desktop, ";log", BIG, "Registro")
    program = Quillbox(desktop).connect()
    try:
        hook, x = program.hook, desktop.x
        content = lambda: json.loads(store.read_text(encoding="utf-8"))["snippets"][0]["content"]  # noqa: E731
        wait_for(lambda: hook.eval("main", "return document.querySelector('.list__item') !== null"), "the list")
        hook.eval("main", "document.querySelector('.list__item').click(); return null;")
        editor = "document.querySelector('.field__textarea')"
        assert hook.eval("main", f"return [{editor}.tagName, {editor}.children.length > 2]") == ["DIV", True]
        x.run("xdotool", "windowactivate", "--sync", str(hook.xid("main")))

        def caret(block, offset):
            hook.eval("main", f"const e = {editor}; e.focus(); const r = document.createRange();"
                              f" r.setStart(e.children[{block}].firstChild, {offset});"
                              " getSelection().removeAllRanges(); getSelection().addRange(r); return null;")

        caret(0, 0)
        x.type("ab")
        wait_for(lambda: content() == "ab" + BIG, "the keys at the start on disk")
        first = hook.eval("main", f"return {editor}.children[0].textContent.length")
        caret(1, 0)
        x.run("xdotool", "key", "BackSpace")
        wait_for(lambda: content() == ("ab" + BIG)[:first] + ("ab" + BIG)[first + 1:], "two blocks joined on disk")
        x.run("xdotool", "key", "Return")
        wait_for(lambda: content() == "ab" + BIG, "the line break back on disk")
        caret(0, 0)
        x.run("xdotool", "key", "ctrl+a", "BackSpace")
        wait_for(lambda: content() == "", "everything deleted on disk")
        x.type("z")
        wait_for(lambda: content() == "z", "a key after it on disk")
        assert hook.eval("main", "return [document.activeElement.tagName, document.activeElement.value]") == \
            ["TEXTAREA", "z"]
    finally:
        program.stop()


def test_a_paste_that_makes_a_content_big_keeps_the_caret_after_it(desktop):
    """The text area hands over to the blocks with the caret at the end of what was pasted, far
    below the blocks on screen: the next key goes there, not to the start of that block."""
    store = desktop.store_path
    seed_one_snippet(desktop, ";n", "ab", "Nota")
    program = Quillbox(desktop).connect()
    try:
        hook, x = program.hook, desktop.x
        content = lambda: json.loads(store.read_text(encoding="utf-8"))["snippets"][0]["content"]  # noqa: E731
        wait_for(lambda: hook.eval("main", "return document.querySelector('.list__item') !== null"), "the list")
        hook.eval("main", "document.querySelector('.list__item').click(); return null;")
        x.run("xdotool", "windowactivate", "--sync", str(hook.xid("main")))
        desktop.own_clipboard(BIG)
        hook.eval("main", "const a = document.querySelector('textarea.field__textarea'); a.focus();"
                          " a.setSelectionRange(1, 1); return null;")
        x.run("xdotool", "key", "ctrl+v")
        wait_for(lambda: content() == "a" + BIG + "b", "the paste on disk")
        assert hook.eval("main", "return document.activeElement.tagName") == "DIV"
        x.type("z")
        wait_for(lambda: content() == "a" + BIG + "zb", "the key after the paste on disk")
    finally:
        program.stop()
