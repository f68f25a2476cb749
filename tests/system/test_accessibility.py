"""Quillbox as a screen reader and a keyboard user meet it, in the real program: axe-core run inside
the real pages, the accessibility tree over AT-SPI, and the layout with long texts and large fonts."""

import json
from pathlib import Path

import pytest

from accessibility import Listener, find, nodes, read_tree, start_accessibility_bus
from harness import Quillbox, wait_for
import pages
from pages import Manager, Quick

AXE = Path(__file__).resolve().parents[2] / "web" / "node_modules" / "axe-core" / "axe.min.js"

# Pairs of the specified palette below WCAG AA's 4.5:1, where axe may say so: the element's class
# (its tag when it has none), then the text and background colours. Every colour Quillbox chooses
# itself must pass.
GREY, BLUE, RED = "#86868b", "#0071e3", "#ff3b30"
WHITE, WARM, BLUE_SOFT, LIGHT = "#ffffff", "#fafafa", "#e8f0fe", "#f5f5f7"
SPECIFIED_PAIRS = {
    ("list__group", GREY, WHITE), ("list__group", GREY, BLUE_SOFT), ("list__abbr", BLUE, BLUE_SOFT),
    ("empty", GREY, WHITE), ("empty", GREY, WARM),
    ("field__label", GREY, WARM), ("btn btn--danger", RED, WARM),
    ("span", GREY, WHITE),  # the footer's count and About's version and licence lines
    ("modal__sub", GREY, WHITE), ("code", BLUE, LIGHT),
    ("quick__hint", GREY, WHITE), ("quick__abbr", BLUE, BLUE_SOFT),
}

RUN_AXE = """
if (!window.axe) {
%s
}
// Colours are read as painted: a dialog still fading in would show them paler than they are.
await Promise.all(document.getAnimations().map((a) => a.finished));
const result = await axe.run(document, {
  runOnly: {type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'wcag22aa']},
  resultTypes: ['violations'],
});
return result.violations.map((v) => ({
  id: v.id,
  nodes: v.nodes.map((n) => {
    const element = document.querySelector(n.target[n.target.length - 1]);
    const data = (n.any[0] || {}).data || {};
    const name = element ? element.getAttribute('class') || element.tagName.toLowerCase() : null;
    return {target: n.target.join(' '), class: name,
            fg: data.fgColor || null, bg: data.bgColor || null};
  }),
}));
"""


def axe_violations(hook, window):
    return hook.eval(window, RUN_AXE % AXE.read_text(encoding="utf-8"))


def beyond_the_palette(violations):
    """What axe found that the specified palette does not explain."""
    left = []
    for violation in violations:
        for node in violation["nodes"]:
            if violation["id"] == "color-contrast" and (node["class"], node["fg"], node["bg"]) in SPECIFIED_PAIRS:
                continue
            left.append({"rule": violation["id"], **node})
    return left


def click(hook, selector, index=0):
    hook.eval("main", f"document.querySelectorAll({json.dumps(selector)})[{index}].click(); return null;")


def shown(hook, window, selector):
    wait_for(lambda: hook.eval(window, pages.exists(selector)), selector)


def test_axe_finds_nothing_beyond_the_specified_palette(desktop):
    desktop.store_path.parent.mkdir(parents=True)
    desktop.store_path.write_text('{"snippets": []}', encoding="utf-8")
    program = Quillbox(desktop).connect()
    try:
        wait_for(lambda: program.hook.eval("main", "return document.querySelector('.empty')?.textContent")
                 == "Aún no hay snippets. Crea el primero.", "the empty store")
        assert beyond_the_palette(axe_violations(program.hook, "main")) == [], "manager, empty store"
    finally:
        program.stop()
    # The next start binds its control socket afresh, on a demo store.
    program.socket_path.unlink(missing_ok=True)
    desktop.store_path.unlink()

    program = Quillbox(desktop).connect()
    try:
        hook = program.hook
        shown(hook, "main", pages.ROW)
        found = {"manager, demo store": beyond_the_palette(axe_violations(hook, "main"))}
        click(hook, ".list__item", 1)
        shown(hook, "main", pages.EDITOR_TITLE)
        found["manager, editor open"] = beyond_the_palette(axe_violations(hook, "main"))
        click(hook, ".header__actions button", 1)
        shown(hook, "main", ".modal__meta")
        found["About open"] = beyond_the_palette(axe_violations(hook, "main"))
        click(hook, ".modal__cta .btn--ghost")
        click(hook, ".header__actions button", 0)
        shown(hook, "main", ".help__title")
        found["Help open"] = beyond_the_palette(axe_violations(hook, "main"))
        shown(hook, "quick", pages.QUICK_ROW)
        found["quick, results"] = beyond_the_palette(axe_violations(hook, "quick"))
        assert found == {name: [] for name in found}
    finally:
        program.stop()


@pytest.fixture
def heard(desktop):
    """Quillbox started where a screen reader hears it: the accessibility bus up, NO_AT_BRIDGE unset."""
    env = start_accessibility_bus(desktop)
    program = Quillbox(desktop, extra_env={"NO_AT_BRIDGE": None})
    try:
        program.connect()
        yield program, env
    finally:
        program.stop()


def tree_of(env, wait_until, what):
    """The program's tree once `wait_until(tree)` holds: the web process fills it in its own time."""
    return wait_for(lambda: (lambda tree: tree if tree and wait_until(tree) else None)(
        read_tree(env, "com.harrowlake.quillbox")), what, timeout=40, interval=0.5)


def test_the_screen_reader_hears_names_roles_and_dialogs(heard):
    program, env = heard
    hook = program.hook
    shown(hook, "main", pages.ROW)
    click(hook, ".list__item", 1)
    shown(hook, "main", pages.EDITOR_TITLE)

    tree = tree_of(env, lambda t: find(t, name="Contenido"), "the editor in the tree")
    selected = hook.eval("main", "return document.querySelector('.list__item--active .list__abbr').textContent")
    [snippets] = find(tree, role="list box", name="Snippets")
    assert [n["name"].split(" ")[0] for n in find(snippets, role="list item") if "selected" in n["states"]] == [selected]
    # A row's group as written, though its style shows it in capitals.
    groups = hook.eval("main", "return [...document.querySelectorAll('.list__group')].map((e) => e.textContent)")
    rows = [n["name"] for n in find(snippets, role="list item")]
    assert len(rows) == len(groups) and all(row.endswith(" " + group) for row, group in zip(rows, groups)), rows
    for name in ("Abreviatura", "Grupo", "Nombre", "Contenido"):
        assert [n["role"] for n in find(tree, name=name) if n["role"] == "entry"] == ["entry"], name
    # The engine's clear button would be announced in English.
    assert not [n for n in find(tree, role="push button") if n["name"].lower() in ("cancel", "cancelar")]

    click(hook, ".header__actions button", 1)
    shown(hook, "main", ".modal__meta")
    version = hook.eval("main", "return document.querySelector('.modal__meta span').textContent")
    tree = tree_of(env, lambda t: find(t, role="dialog"), "the About dialog in the tree")
    assert [d["name"] for d in find(tree, role="dialog")] == ["Acerca de Quillbox"]
    texts = [n["text"] or "" for n in find(find(tree, role="dialog")[0], )]
    for line in (version, "Licencia:"):
        assert any(line in text for text in texts), (line, texts)

    click(hook, ".modal__cta .btn--ghost")
    click(hook, ".header__actions button", 0)
    shown(hook, "main", ".help__title")
    tree = tree_of(env, lambda t: [d for d in find(t, role="dialog") if d["name"] == "Cómo se usa"], "Help in the tree")
    assert [d["name"] for d in find(tree, role="dialog")] == ["Cómo se usa"]
    # The placeholders' list keeps its role without its bullets.
    lists = [n for n in find(tree, role="list") if len(find(n, role="list item")) == 4]
    assert len(lists) == 1, [n["role"] for n in nodes(tree) if n["role"] in ("list", "section", "panel")]
    assert "la fecha de hoy" in json.dumps(lists[0], ensure_ascii=False)


def test_a_screen_reader_started_after_quillbox_hears_focus_and_selection(heard):
    # WebKit's sandbox keeps the registry's news of later listeners from the pages' web process.
    program, env = heard
    hook, x = program.hook, program.desktop.x
    shown(hook, "main", ".list__item")
    listener = Listener(program.desktop, env, ["object:state-changed:focused", "object:state-changed:selected"])
    x.run("xdotool", "windowactivate", "--sync", str(hook.xid("main")))
    wait_for(lambda: hook.eval("main", "return document.hasFocus()"), "the manager focused")
    # Round from the search box through the footer link and the header's three buttons, into the
    # list, then the second row selected.
    x.run("xdotool", "key", "--delay", "80", "Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Down", "Return")
    second = hook.eval("main", "return document.querySelectorAll('.list__abbr')[1].textContent")
    wait_for(lambda: [e for e in listener.heard(type="object:state-changed:selected", detail1=1, role="list item")
                      if e["name"].startswith(second + " ")], "the selected row heard")
    focused = [(e["role"], e["name"]) for e in listener.heard(type="object:state-changed:focused", detail1=1)]
    for expected in [("push button", "Cómo se usa"), ("entry", "Buscar abreviatura, nombre o grupo…"),
                     ("list box", "Snippets")]:
        assert expected in focused, focused

    # Quick search's box, focused while its window was hidden, is heard taking the focus as it opens.
    hook.ok(op="toggle_quick")
    wait_for(lambda: listener.heard(type="object:state-changed:focused", detail1=1, role="combo box",
                                    name="Busca abreviatura o nombre…"), "quick's box focused")


def test_quick_tells_the_highlighted_row(heard):
    program, env = heard
    hook, x = program.hook, program.desktop.x
    quick = hook.xid("quick")
    hook.ok(op="toggle_quick")
    wait_for(lambda: x.is_viewable(quick) and hook.eval("quick", "return document.hasFocus()"), "quick focused")
    shown(hook, "quick", pages.QUICK_ROW)
    x.run("xdotool", "key", "Down")
    second = Quick(hook).abbreviations()[1]
    wait_for(lambda: hook.eval("quick", "return document.querySelector('.quick__item--active .quick__abbr').textContent")
             == second, "the second row highlighted")

    def highlighted(tree):
        return [n for n in find(tree, role="list item") if "selected" in n["states"]]

    tree = tree_of(env, lambda t: [n for n in highlighted(t) if n["name"].startswith(second + " ")],
                   "the highlighted row in the tree")
    assert [n["name"] for n in find(tree, role="combo box")] == ["Busca abreviatura o nombre…"]
    # The number of results, in a live region a screen reader reads out as it changes (the
    # manager's says nothing while its search box is empty).
    shown_rows = hook.eval("quick", "return document.querySelectorAll('.quick__item').length")
    assert [n["text"] for n in find(tree, role="status bar") if n["text"]] == [f"{shown_rows} resultados"]
    assert "Resultados" in [n["name"] for n in find(tree, role="list box")]
    assert len(highlighted(tree)) == 1
    assert find(tree, role="paragraph", text="Esc para cerrar · Enter copia")


LONG = "Presupuesto" * 30  # one word of 330 letters: nothing to break at


def long_store():
    snippets = [{"id": f"id{i}", "abbreviation": f";{LONG.lower()}{i}", "content": LONG, "name": f"{LONG}{i}",
                 "group": f"{LONG}{i}", "enabled": True, "created": "2026-01-01T00:00:00.000Z",
                 "modified": "2026-01-01T00:00:00.000Z"} for i in range(3)]
    snippets.append({**snippets[0], "id": "short", "abbreviation": ";a", "name": "Corto", "group": "General"})
    return json.dumps({"snippets": snippets})


COLUMNS = """
const columns = {page: document.documentElement};
for (const name of ['header', 'sidebar', 'editor', 'footer']) columns[name] = document.querySelector('.' + name);
const widths = {};
for (const [name, element] of Object.entries(columns)) widths[name] = [element.scrollWidth, element.clientWidth];
const header = document.querySelector('.header').getBoundingClientRect();
const buttons = [...document.querySelectorAll('.header .btn')].map((b) => b.getBoundingClientRect());
const title = document.querySelector('.editor__title');
return {widths, viewport: [innerWidth, innerHeight],
        buttonsInside: buttons.every((b) => b.left >= header.left && b.right <= header.right),
        buttonRows: new Set(buttons.map((b) => Math.round(b.top))).size,
        titleHeight: title.getBoundingClientRect().height,
        editor: document.querySelector('.editor').clientWidth};
"""

QUICK_ROWS = """
const rows = [...document.querySelectorAll('.quick__item')];
const boxes = rows.map((row) => [row, row.querySelector('.quick__abbr'), row.querySelector('.quick__name')]
  .map((e) => { const r = e.getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom]; }));
const list = document.querySelector('.quick__list');
return {boxes, scroll: [list.scrollWidth, list.clientWidth]};
"""


def overlaps(a, b):
    return a[0] < b[2] and b[0] < a[2] and a[1] < b[3] and b[1] < a[3]


@pytest.mark.parametrize("dpi_scale", ["1", "1.5"])
def test_long_texts_and_large_fonts_move_nothing_sideways(desktop, dpi_scale):
    desktop.store_path.parent.mkdir(parents=True)
    desktop.store_path.write_text(long_store(), encoding="utf-8")
    program = Quillbox(desktop, extra_env={"GDK_DPI_SCALE": dpi_scale}).connect()
    try:
        hook, x = program.hook, desktop.x
        shown(hook, "main", pages.ROW)
        click(hook, ".list__item", 0)
        shown(hook, "main", pages.EDITOR_TITLE)
        x.run("xdotool", "windowsize", "--sync", str(hook.xid("main")), "720", "520")
        # Scaled text zooms the page: 720 pixels are 720 / scale CSS pixels.
        zoom = float(dpi_scale)
        size = [720 / zoom, 520 / zoom]
        wait_for(lambda: all(abs(got - want) < 1 for got, want in zip(hook.eval("main", "return [innerWidth, innerHeight]"), size)),
                 f"the page at {size}")
        seen = hook.eval("main", COLUMNS)
        # At a fractional zoom a 1 px hairline is a fraction of a CSS pixel, and the engine rounds the
        # column's scroll width up and its client width down; a real overflow is far wider.
        rounding = 0 if zoom.is_integer() else 1
        for name, (scroll, client) in seen["widths"].items():
            assert scroll - client <= rounding, (name, seen)
        assert seen["buttonsInside"] and seen["buttonRows"] == 1, seen
        # The title wraps rather than running off: many lines tall, no wider than its column.
        assert seen["titleHeight"] > 100, seen
        assert seen["editor"] * zoom >= 400, seen

        quick = hook.xid("quick")
        hook.ok(op="toggle_quick")
        wait_for(lambda: x.is_viewable(quick) and hook.eval("quick", "return document.hasFocus()"), "quick focused")
        rows = wait_for(lambda: (lambda r: r if len(r["boxes"]) == 4 else None)(hook.eval("quick", QUICK_ROWS)),
                        "four rows in quick")
        assert rows["scroll"][0] == rows["scroll"][1], rows
        for row, abbreviation, name in rows["boxes"]:
            assert not overlaps(abbreviation, name), rows
            assert row[0] <= abbreviation[0] and name[2] <= row[2], rows
    finally:
        program.stop()


ACTIVE = """
const e = document.activeElement;
return {tag: e.tagName.toLowerCase(), role: e.getAttribute('role'), label: e.getAttribute('aria-label'),
        text: e.tagName === 'BUTTON' ? e.textContent : null,
        row: e.getAttribute('aria-activedescendant') &&
             document.getElementById(e.getAttribute('aria-activedescendant')).querySelector('.list__name').textContent,
        title: document.querySelector('.editor__title')?.textContent ?? null,
        focused: document.hasFocus(),
        searchInView: document.querySelector('.search__input').getBoundingClientRect().top >=
                      document.querySelector('.sidebar').getBoundingClientRect().top,
        dialog: document.querySelector('[role=dialog]')?.getAttribute('aria-labelledby') ?? null};
"""


def test_a_keyboard_alone_reaches_edits_and_selects_snippets_and_walks_help(quillbox, desktop):
    hook, x = quillbox.hook, desktop.x
    shown(hook, "main", pages.ROW)
    names = Manager(hook).names()
    x.run("xdotool", "windowactivate", "--sync", str(hook.xid("main")))
    wait_for(lambda: hook.eval("main", "return document.hasFocus()"), "the manager focused")

    def key(*keys):
        x.run("xdotool", "key", "--delay", "60", *keys)

    def focus_is(what, **expected):
        seen = []

        def check():
            seen[:] = [hook.eval("main", ACTIVE)]
            return seen[0] if all(seen[0][k] == v for k, v in expected.items()) else None
        try:
            return wait_for(check, what, timeout=10)
        except AssertionError as error:
            raise AssertionError(f"{error}; the focus is on {seen}") from None

    # The manager opens with the focus in the search box; one Tab on, the list: one stop for all its
    # rows, and the search box above it stays in view.
    focus_is("the search box at the start", tag="input", role=None)
    key("Tab")
    focus_is("the list after one Tab", role="listbox", row=names[0], searchInView=True)
    key("Down", "Down", "Return")
    focus_is("the third snippet selected", role="listbox", row=names[2], title=names[2])

    key("Tab", "Tab", "Tab")
    focus_is("Nombre", label="Nombre")
    key("End")
    x.type(" bis")
    wait_for(lambda: json.loads(quillbox.store_path.read_text(encoding="utf-8"))["snippets"][2]["name"]
             == names[2] + " bis", "the edited name on disk")
    key("shift+Tab", "shift+Tab", "shift+Tab")
    focus_is("the list again", role="listbox", row=names[2] + " bis")
    key("Up", "space")
    focus_is("the second snippet selected", role="listbox", title=names[1])

    # Back to "Cómo se usa": the search box, "+ Nuevo snippet", "Acerca de", then it.
    key(*["shift+Tab"] * 4)
    focus_is("Cómo se usa", text="Cómo se usa")
    key("Return")
    focus_is("the Help dialog", role="dialog", dialog="help-title")
    key("Tab")
    manual = focus_is("the manual's button", tag="button", dialog="help-title")["text"]
    key("Tab")
    focus_is("Cerrar", text="Cerrar")
    key("Tab")
    focus_is("Tab to stay inside Help", text=manual)
    key("shift+Tab")
    focus_is("Shift+Tab to stay inside Help", text="Cerrar")
    key("Escape")
    key("Return")
    focus_is("Cómo se usa again, Help closed", text="Cómo se usa", dialog=None)

    # The ends of the page meet: no stop on nothing between the footer link and the first button.
    link = hook.eval("main", "return document.querySelector('.footer__link').textContent")
    key("shift+Tab")
    focus_is("the footer link, before the first button", text=link, focused=True)
    key("Tab")
    focus_is("the first button, after the footer link", text="Cómo se usa", focused=True)
