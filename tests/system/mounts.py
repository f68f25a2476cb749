"""Quillbox's folder in a desktop's data home on a file system of its own, for the store's tests:
a tmpfs, or coarse_fs.c (QUILLBOX_COARSE_FS_BIN) over a tmpfs with the options given
("step_ns=2000000000,exchange", "control=FILE", "delay_read_ms=N" …). Mounting needs root and, for
FUSE, /dev/fuse: without them the test is skipped with the reason."""

import os
import subprocess
from contextlib import contextmanager

import pytest


def _mount(command, what):
    done = subprocess.run(command, capture_output=True, text=True)
    if done.returncode != 0:
        pytest.skip(f"cannot mount {what} here: {done.stderr.strip()}")


def _tmpfs(folder):
    return ["mount", "-t", "tmpfs", "-o", "size=16m,mode=0755", "tmpfs", str(folder)]


@contextmanager
def store_folder_on(desktop, options):
    """Yields Quillbox's folder (made here) mounted as `options` says: "tmpfs", or coarse_fs.c's
    options. The coarse file system's backing tmpfs is `desktop.root / "backing"`."""
    if os.geteuid() != 0 or (options != "tmpfs" and not os.path.exists("/dev/fuse")):
        pytest.skip("mounting a file system needs root (and /dev/fuse)")
    folder = desktop.data_home / "Quillbox"
    folder.mkdir()
    mounted = []
    try:
        if options == "tmpfs":
            _mount(_tmpfs(folder), "a tmpfs")
            mounted.append(folder)
        else:
            # Over a tmpfs, whose flushes cost nothing: a save's steps then follow each other as
            # closely as they can, and so does another program's write.
            backing = desktop.root / "backing"
            backing.mkdir()
            _mount(_tmpfs(backing), "a tmpfs")
            mounted.append(backing)
            _mount([os.environ["QUILLBOX_COARSE_FS_BIN"], str(backing), str(folder), "-o", options], "coarse-fs")
            mounted.append(folder)
        yield folder
    finally:
        for each in reversed(mounted):
            subprocess.run(["umount", "-l", str(each)], check=False, capture_output=True)
