"""Another program replacing the store, over and over, while the manager saves in bursts: every
version it wrote that a save took out of the store must be found afterwards, in the store or in a
`snippets.replaced-…` copy.

The other program is a separate process. Like a sync tool it writes each version to a file of its
own beside the store and then puts it in place; it does so with an exchange (`renameat2` with
`RENAME_EXCHANGE`), which for Quillbox is the same as a rename, but which hands the other program
back what it took out. So it knows exactly which of its versions it replaced itself (nothing to
find) and which were gone before it came back, taken out by a save (each one must be kept). The
manager never loads the store while this runs, so it has seen none of these versions and may keep
none of them away.

Run as a program (`python3 test_store_race.py STORE COUNT PAUSE RESULT`), this file is that other
program."""

import ctypes
import json
import os
import subprocess
import sys
import time
import uuid
from pathlib import Path

from harness import Quillbox

AT_FDCWD = -100
RENAME_EXCHANGE = 2
VERSIONS = 1000
BURST = 8
# Longest the other program may take for its versions; it usually needs a few seconds.
DEADLINE = 40.0


def snippet(content):
    return {"id": str(uuid.UUID(int=1)), "abbreviation": ";r", "content": content, "name": "Carrera",
            "group": "General", "enabled": True,
            "created": "2026-12-01T10:00:00.000Z", "modified": "2026-12-01T10:00:00.000Z"}


def store_bytes(content):
    return json.dumps({"snippets": [snippet(content)]}, indent=2).encode()


def content_of(data):
    return json.loads(data)["snippets"][0]["content"]


def exchange(a, b):
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.renameat2(AT_FDCWD, os.fsencode(a), AT_FDCWD, os.fsencode(b), RENAME_EXCHANGE) != 0:
        error = ctypes.get_errno()
        raise OSError(error, os.strerror(error), str(b))


def other_program(store, count, pause, result):
    """Puts versions "otro 1" … "otro COUNT" in place one after another; writes to `result` the
    versions something else took out of the store before this program replaced them."""
    own = store.with_name("otro-programa.tmp")
    taken_by_others = []
    previous = None
    deadline = time.monotonic() + DEADLINE
    written = 0
    for number in range(1, count + 1):
        if time.monotonic() > deadline:
            break
        own.write_bytes(store_bytes(f"otro {number}"))
        exchange(own, store)
        out = content_of(own.read_bytes())
        own.unlink()
        if previous is not None and out != previous:
            taken_by_others.append(previous)
        previous = f"otro {number}"
        written = number
        time.sleep(pause)
    result.write_text(json.dumps({"written": written, "taken_by_others": taken_by_others, "last": previous}))


def test_every_version_a_save_replaces_is_kept(desktop):
    store = desktop.store_path
    store.parent.mkdir(parents=True)
    store.write_bytes(store_bytes("al empezar"))
    quillbox = Quillbox(desktop).connect()
    result = desktop.root / "other-program.json"
    try:
        other = subprocess.Popen([sys.executable, __file__, str(store), str(VERSIONS), "0.002", str(result)])
        saves = 0
        while other.poll() is None:
            # A burst: several saves handed in at once, as fast edits send them, then all their replies.
            replies = quillbox.hook.bridge_all("main", [json.dumps({"op": "save_snippets", "args": {
                "store": json.loads(store_bytes(f"gestor {saves + n}"))}}) for n in range(BURST)])
            assert all('"ok"' in reply for reply in replies), replies
            saves += BURST
        assert other.wait(DEADLINE) == 0
        figures = json.loads(result.read_text())

        found = {content_of(store.read_bytes())}
        kept = sorted(store.parent.glob("snippets.replaced-*.json"))
        found.update(content_of(copy.read_bytes()) for copy in kept)
        assert not list(store.parent.glob("snippets.invalid-*"))
        # What the manager saw (its own saves, the store it loaded) is never kept.
        assert all(content_of(copy.read_bytes()).startswith("otro ") for copy in kept)
        # The last version was either never replaced (still the store) or replaced by a save.
        expected = figures["taken_by_others"] + [figures["last"]]
        missing = [version for version in expected if version not in found]
        print(f"\n{figures['written']} versions written, {saves} saves, {len(figures['taken_by_others'])} "
              f"taken out by a save, {len(kept)} copies kept, {len(missing)} missing")
        assert figures["written"] == VERSIONS
        # Otherwise the race was never run and nothing was shown.
        assert figures["taken_by_others"], "no save ever replaced a version of the other program"
        assert missing == []
    finally:
        quillbox.stop()


if __name__ == "__main__":
    other_program(Path(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3]), Path(sys.argv[4]))
