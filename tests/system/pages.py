"""Quillbox's two pages as the system tests read and drive them through the test hook: each CSS
selector the tests share is named here once, with the reads and actions they repeat.

  Manager(hook)  the manager page (window "main")
  Quick(hook)    quick search (window "quick")
The selector constants and text_of / texts_of / exists build scripts for hook.eval from them.
"""
import json

from harness import wait_for

# The manager.
NEW_SNIPPET = ".btn--primary"
EDITOR = ".editor"
EDITOR_TITLE = ".editor__title"
ABBREVIATION = "input[placeholder=';email']"
CONTENT = ".field__textarea"
COUNT = "footer span"
NOTICE = ".sidebar > .notice"
ROW = ".list__item"
ROW_NAME = ".list__name"
# Quick search.
QUICK_INPUT = ".quick__input"
QUICK_ROW = ".quick__item"
QUICK_ABBR = ".quick__abbr"


def query(selector):
    return f"document.querySelector({json.dumps(selector)})"


def text_of(selector):
    """A script for the first element's text (null without one)."""
    return f"return {query(selector)}?.textContent ?? null"


def texts_of(selector):
    """A script for every element's text, in page order."""
    return f"return [...document.querySelectorAll({json.dumps(selector)})].map((e) => e.textContent)"


def exists(selector):
    return f"return {query(selector)} !== null"


class Page:
    window = ""

    def __init__(self, hook):
        self.hook = hook

    def text(self, selector):
        return self.hook.eval(self.window, text_of(selector))

    def texts(self, selector):
        return self.hook.eval(self.window, texts_of(selector))

    def has(self, selector):
        return self.hook.eval(self.window, exists(selector))

    def click(self, selector):
        self.hook.eval(self.window, f"{query(selector)}.click(); return null;")

    def focus(self, selector):
        self.hook.eval(self.window, f"{query(selector)}.focus(); return null;")

    def focused(self, selector):
        return self.hook.eval(self.window, f"return document.activeElement === {query(selector)}")


class Manager(Page):
    window = "main"

    def count(self):
        """The footer's "N snippets"."""
        return self.text(COUNT)

    def notices(self):
        return self.texts(NOTICE)

    def names(self):
        return self.texts(ROW_NAME)

    def title(self):
        return self.text(EDITOR_TITLE)

    def new_snippet(self):
        """"+ Nuevo snippet", until its editor is there."""
        self.click(NEW_SNIPPET)
        wait_for(lambda: self.has(CONTENT), "the editor")

    def set_content(self, text):
        """`text` into "Contenido", as the page's own input event (no keys)."""
        self.hook.eval(self.window, f"""
            const area = {query(CONTENT)};
            area.value = {json.dumps(text)};
            area.dispatchEvent(new Event('input', {{bubbles: true}}));
            return null;""")


class Quick(Page):
    window = "quick"

    def search_text(self):
        return self.hook.eval(self.window, f"return {query(QUICK_INPUT)}.value")

    def abbreviations(self):
        return self.texts(QUICK_ABBR)
