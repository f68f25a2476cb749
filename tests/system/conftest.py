"""pytest fixtures of the system tests; the desktop and the program's harness is harness.py.

  desktop   a started Desktop with its own display, bus, window manager and home.
  quillbox  quillbox-testhook started on `desktop`, both pages rendered; `quillbox.hook` is the
            client of its control socket.
"""

import pytest

from harness import Quillbox, desktop_session


@pytest.fixture
def desktop():
    with desktop_session() as session:
        yield session


@pytest.fixture
def quillbox(desktop):
    program = Quillbox(desktop)
    try:
        yield program.connect()
    finally:
        program.stop()
