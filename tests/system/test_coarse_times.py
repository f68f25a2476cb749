"""Another program rewriting the store in place, with the same size, right after each of the
manager's saves, on file systems whose times have coarse steps: FAT's two seconds, without hard
links and with or without the exchange (Linux's FAT has it since 6.0; older kernels and many network
file systems do not), a kernel's 4 ms ticks, and milliseconds, served by a FUSE file system of the
tests' own (coarse_fs.c; this machine's kernel has no FAT to mount); and on tmpfs and the local disk.
Such a rewrite can leave every time the same; each of its versions must be found afterwards all the
same, as a `snippets.replaced-…` copy.

Run as a program (`python3 test_coarse_times.py STORE COUNT`), this file is the other program: it
waits for the store to be renamed into place and at once writes the same bytes with "gestor"
turned into "otro  " over it (the same size), COUNT times, printing each version it wrote."""

import ctypes
import json
import os
import select
import struct
import subprocess
import sys
import uuid
from pathlib import Path

import pytest

from harness import Quillbox
from mounts import store_folder_on

ROUNDS = 100
IN_MOVED_TO = 0x80
SECOND = 1_000_000_000
# name: how Quillbox's folder is mounted (coarse_fs.c's options; "tmpfs"; None for the folder as is).
FILE_SYSTEMS = {
    # FAT refuses links: what a save keeps there is a copy of the bytes.
    "fat-2s": f"step_ns={2 * SECOND},nolinks",
    "fat-2s-exchange": f"step_ns={2 * SECOND},exchange,nolinks",
    "ticks-4ms": "step_ns=4000000",
    "steps-1ms": "step_ns=1000000",
    "tmpfs": "tmpfs",
    "local": None,
}


def store_bytes(content):
    return json.dumps({"snippets": [{
        "id": str(uuid.UUID(int=1)), "abbreviation": ";c", "content": content, "name": "Grano", "group": "General",
        "enabled": True, "created": "2026-12-01T10:00:00.000Z", "modified": "2026-12-01T10:00:00.000Z"}]}, indent=2).encode()


def content_of(data):
    return json.loads(data)["snippets"][0]["content"]


def other_program(store, count):
    libc = ctypes.CDLL(None, use_errno=True)
    watch = libc.inotify_init1(os.O_CLOEXEC)
    if watch < 0 or libc.inotify_add_watch(watch, os.fsencode(store.parent), IN_MOVED_TO) < 0:
        raise OSError(ctypes.get_errno(), "inotify")
    print("watching", flush=True)
    written = 0
    while written < count:
        events = os.read(watch, 65536)
        names = []
        while events:
            _, _, _, length = struct.unpack_from("iIII", events)
            names.append(events[16:16 + length].rstrip(b"\0"))
            events = events[16 + length:]
        if b"snippets.json" not in names:
            continue
        ours = store.read_bytes().replace(b'"gestor ', b'"otro   ')
        fd = os.open(store, os.O_WRONLY)
        try:
            os.pwrite(fd, ours, 0)
        finally:
            os.close(fd)
        print(content_of(ours), flush=True)
        written += 1


@pytest.fixture(params=list(FILE_SYSTEMS))
def store_folder(request, desktop):
    """Quillbox's folder in the data home, mounted as the parameter says; yields (name, folder)."""
    options = FILE_SYSTEMS[request.param]
    if options is None:
        folder = desktop.data_home / "Quillbox"
        folder.mkdir()
        kind = subprocess.run(["findmnt", "-n", "-o", "FSTYPE", "-T", str(folder)], capture_output=True,
                              text=True).stdout.strip()
        yield f"{request.param} ({kind})", folder
        return
    with store_folder_on(desktop, options) as folder:
        yield request.param, folder


def save(quillbox, content):
    reply = quillbox.hook.bridge("main", json.dumps({"op": "save_snippets", "args": {
        "store": json.loads(store_bytes(content))}}, separators=(",", ":")))
    assert "ok" in reply, reply


def read_line(process, timeout=10):
    ready, _, _ = select.select([process.stdout], [], [], timeout)
    assert ready, "the other program did not answer"
    return process.stdout.readline().strip()


def test_same_size_rewrites_right_after_a_save_are_kept(desktop, store_folder, capsys):
    name, folder = store_folder
    store = desktop.store_path
    store.parent.mkdir(parents=True)
    store.write_bytes(store_bytes("al empezar"))
    quillbox = Quillbox(desktop).connect()
    other = subprocess.Popen([sys.executable, __file__, str(store), str(ROUNDS)], stdout=subprocess.PIPE, text=True)
    try:
        assert read_line(other) == "watching"
        written = []
        for n in range(ROUNDS):
            save(quillbox, f"gestor {n:04d}")
            written.append(read_line(other))
        save(quillbox, f"gestor {ROUNDS:04d}")  # replaces the last rewrite too
        assert other.wait(10) == 0
        assert written == [f"otro   {n:04d}" for n in range(ROUNDS)]

        kept = [content_of(copy.read_bytes()) for copy in store.parent.glob("snippets.replaced-*.json")]
        assert content_of(store.read_bytes()) == f"gestor {ROUNDS:04d}"
        lost = [version for version in written if version not in kept]
        with capsys.disabled():
            print(f"\n{name}: {len(lost)} of {ROUNDS} versions lost, {len(kept)} copies kept")
        assert lost == []
        # Nothing the manager wrote itself is kept.
        assert sorted(kept) == written
        assert not list(store.parent.glob("snippets.invalid-*"))
    finally:
        other.kill()
        other.wait()
        quillbox.stop()


if __name__ == "__main__":
    other_program(Path(sys.argv[1]), int(sys.argv[2]))
