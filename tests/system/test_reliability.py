"""What can go wrong around the store, in the real program: a manager holding an older list than
the file, a save that fails (full disk, read-only file system, a folder or a dangling link in place
of the store), a NUL byte after the document, and a dead web process."""

import json
import os
import signal
import socket
import stat
import subprocess
import time
import uuid

import pytest

from harness import Quillbox, pss_kib, wait_for, web_processes
from mounts import store_folder_on
from pages import CONTENT, QUICK_ROW, Manager, Quick

NOTICE_START = "No se pudo guardar. Los cambios siguen en pantalla y se guardarán con el próximo cambio. ("


def snippet(n):
    return {"id": str(uuid.UUID(int=n)), "abbreviation": f";s{n}", "content": f"contenido {n}",
            "name": f"Snippet {n}", "group": "General", "enabled": True,
            "created": "2026-12-01T10:00:00.000Z", "modified": "2026-12-01T10:00:00.000Z"}


def store_text(count):
    return json.dumps({"snippets": [snippet(n) for n in range(count)]}, indent=2, ensure_ascii=False)


@pytest.fixture
def start(desktop):
    """Starts Quillbox on the desktop once the test has laid out the store, as often as the test
    asks; every copy started is stopped when the test ends (before the file systems the test
    mounted go, when it asks for this fixture after theirs)."""
    started = []

    def start_now():
        started.append(Quillbox(desktop).connect())
        return started[-1]

    yield start_now
    for quillbox in reversed(started):
        quillbox.stop()


def manager_count(quillbox):
    return Manager(quillbox.hook).count()


def new_snippet_and_type(quillbox, text):
    """"+ Nuevo snippet", then `text` into its content, as the page's input events."""
    manager = Manager(quillbox.hook)
    manager.new_snippet()
    manager.set_content(text)


def type_content(quillbox, text):
    Manager(quillbox.hook).set_content(text)


def notice_starting(quillbox, start):
    """The manager's notice that begins with `start`; nothing while there is none."""
    return next((text for text in Manager(quillbox.hook).notices() if text.startswith(start)), None)


def kept_aside(folder, kind):
    return sorted(p for p in folder.iterdir() if p.name.startswith(f"snippets.{kind}-"))


def stored(path):
    return json.loads(path.read_text(encoding="utf-8"))["snippets"]


# Stale manager: the file on disk is newer than the list the manager holds.

def test_store_repaired_while_running_is_kept_aside_before_the_manager_saves(desktop, start):
    path = desktop.store_path
    path.parent.mkdir(parents=True)
    path.write_bytes(b"\xef\xbb\xbf" + store_text(3).encode())
    quillbox = start()
    assert manager_count(quillbox) == "0 snippets"
    repaired = store_text(40).encode()
    path.write_bytes(repaired)  # fixed in an editor while Quillbox runs
    quillbox.hook.ok(op="toggle_quick")
    wait_for(lambda: len(Quick(quillbox.hook).abbreviations()) == 8, "quick showing the repaired store")
    new_snippet_and_type(quillbox, "x")
    wait_for(lambda: [s["content"] for s in stored(path)] == ["x"], "the manager's one snippet saved")
    copies = kept_aside(path.parent, "replaced")
    assert [c.read_bytes() for c in copies] == [repaired]
    assert kept_aside(path.parent, "invalid") == []


def test_store_changed_by_another_program_is_kept_aside_and_identical_rewrites_are_not(desktop, start):
    path = desktop.store_path
    path.parent.mkdir(parents=True)
    path.write_text(store_text(2), encoding="utf-8")
    quillbox = start()
    assert manager_count(quillbox) == "2 snippets"
    # A sync tool writes the same bytes again: a new file, the same store.
    same = path.read_bytes()
    rewritten = path.with_name("sync.tmp")
    rewritten.write_bytes(same)
    os.replace(rewritten, path)
    new_snippet_and_type(quillbox, "a")
    # The save of the typed text, not the one of the empty new snippet before it: a save still on
    # its way would race the write below.
    wait_for(lambda: [s["content"] for s in stored(path)][:1] == ["a"] and len(stored(path)) == 3,
             "the typed text saved")
    assert kept_aside(path.parent, "replaced") == []

    assert Manager(quillbox.hook).notices() == []

    other = store_text(5).encode()
    path.write_bytes(other)
    type_content(quillbox, "ab")
    wait_for(lambda: stored(path)[0]["content"] == "ab", "the second save")
    [kept] = kept_aside(path.parent, "replaced")
    assert kept.read_bytes() == other
    # The manager says so, once, and where the other version went.
    told = ("snippets.json había cambiado fuera de Quillbox. Se guardó tu lista, y la versión anterior se "
            f"conservó junto a él: {kept.name}.")
    wait_for(lambda: Manager(quillbox.hook).notices() == [told], "the notice naming the copy")


# The reader and the bridge read to the end.

def test_nul_after_the_document_is_refused_by_store_and_bridge(desktop, start):
    path = desktop.store_path
    path.parent.mkdir(parents=True)
    tail = store_text(2).encode() + b"\0" + store_text(9).encode()
    path.write_bytes(tail)
    quillbox = start()
    assert manager_count(quillbox) == "0 snippets"
    reply = quillbox.hook.bridge("main", '{"op":"load_snippets","args":{}}')
    assert "no se esperaba un byte NUL" in reply["err"], reply
    # A message cut at a NUL would read as a whole load call.
    reply = quillbox.hook.bridge("main", '{"op":"load_snippets","args":{}}\u0000{"op":"x"}')
    assert "no se esperaba un byte NUL" in reply["err"], reply
    assert path.read_bytes() == tail
    new_snippet_and_type(quillbox, "z")
    wait_for(lambda: path.read_bytes() != tail and [s["content"] for s in stored(path)] == ["z"], "the save")
    assert [c.read_bytes() for c in kept_aside(path.parent, "invalid")] == [tail]


# What stands in place of the store and is no store: never waited on, read whole or written over.

MAX_STORE_BYTES = 64 * 1024 * 1024


def make_fifo(path):
    os.mkfifo(path)


def make_socket(path):
    server = socket.socket(socket.AF_UNIX)
    server.bind(str(path))
    server.close()


def make_zero_link(path):
    path.symlink_to("/dev/zero")


def make_too_large(path):
    with open(path, "wb") as f:
        f.truncate(MAX_STORE_BYTES + 1)


@pytest.mark.parametrize("make, reason", [
    (make_fifo, "es una tubería con nombre, no un archivo normal"),
    (make_socket, "es un socket, no un archivo normal"),
    (make_zero_link, "es un dispositivo, no un archivo normal"),
    (make_too_large, f"snippets.json ocupa {MAX_STORE_BYTES + 1} bytes, más que el límite de "
                     f"{MAX_STORE_BYTES} bytes (64 MiB)"),
], ids=["fifo", "socket", "dev-zero-link", "above-the-limit"])
def test_no_store_in_place_of_the_store_is_waited_on_read_or_written_over(desktop, make, reason, start):
    path = desktop.store_path
    path.parent.mkdir(parents=True)
    make(path)
    before = os.lstat(path)
    quillbox = start()
    started = time.monotonic()
    assert quillbox.hook.ok(op="ping") == ["main", "quick"]
    assert time.monotonic() - started < 1.0  # the UI thread is not stuck in an open or a read
    assert wait_for(lambda: notice_starting(quillbox, "No se pudo leer snippets.json."), "the notice").endswith(
        f"({reason})")
    assert manager_count(quillbox) == "0 snippets"
    after = os.lstat(path)
    assert (after.st_ino, after.st_mode, after.st_size) == (before.st_ino, before.st_mode, before.st_size)
    assert pss_kib([quillbox.process.pid]) < 300 * 1024

    # The next change writes a store; what stood there is moved aside as it was.
    new_snippet_and_type(quillbox, "nuevo")
    wait_for(lambda: path.is_file() and not path.is_symlink() and os.stat(path).st_ino != before.st_ino
             and stored(path)[0]["content"] == "nuevo", "the save")
    [kept] = kept_aside(path.parent, "invalid")
    moved = os.lstat(kept)
    assert (moved.st_ino, moved.st_mode) == (before.st_ino, before.st_mode)
    # The notice names it now that it exists.
    wait_for(lambda: notice_starting(quillbox, "No se pudo leer snippets.json. Se conservó una copia junto a "
                                               f"él: {kept.name}. "), "the notice naming the copy")
    assert os.path.exists("/dev/zero") and stat.S_ISCHR(os.stat("/dev/zero").st_mode)


# A dead web process.

def kill_web_process(quillbox, known=()):
    pids = wait_for(lambda: [p for p in web_processes(quillbox.process.pid) if p not in known], "a web process")
    for pid in pids:
        os.kill(pid, signal.SIGKILL)
    return pids


def page_answers(quillbox, window):
    try:
        return quillbox.hook.eval(window, "return true")
    except AssertionError:
        return False


def pages_show(quillbox, count):
    def shown():
        try:
            return (manager_count(quillbox) == f"{count} snippets"
                    and quillbox.hook.eval("quick", "return document.getElementById('root').childElementCount > 0"))
        except AssertionError:  # the page is not there yet
            return False
    return wait_for(shown, "both pages back with the store")


RELOADED = "Quillbox: el proceso de las páginas terminó (se cerró inesperadamente); se cargan de nuevo"


GAVE_UP = ("Quillbox: el proceso de las páginas terminó (se cerró inesperadamente) otra vez, poco después de "
           "cargarlas de nuevo; no se cargan más hasta reiniciar Quillbox")


def test_dead_web_process_is_replaced_with_the_store_read_afresh(desktop, start):
    path = desktop.store_path
    path.parent.mkdir(parents=True)
    path.write_text(store_text(2), encoding="utf-8")
    quillbox = start()
    # Both pages share one process: one death, one line, both pages back.
    assert len(kill_web_process(quillbox)) == 1
    path.write_text(store_text(3), encoding="utf-8")  # written meanwhile: shows after the reload
    pages_show(quillbox, 3)
    assert quillbox.stderr().splitlines() == [RELOADED]
    # Ctrl+Space's window works again.
    quillbox.hook.ok(op="toggle_quick")
    wait_for(lambda: len(Quick(quillbox.hook).abbreviations()) == 3, "quick showing the store")


def test_pages_dying_again_right_after_a_reload_are_not_reloaded_again(desktop, start):
    quillbox = start()
    killed = kill_web_process(quillbox)
    wait_for(lambda: quillbox.stderr(), "the first reload")
    # The replacements die as soon as they run the pages, as in a crash loop.
    wait_for(lambda: page_answers(quillbox, "main") and page_answers(quillbox, "quick"), "the reloaded pages")
    killed += kill_web_process(quillbox, known=killed)
    wait_for(lambda: quillbox.stderr().splitlines() in ([RELOADED, GAVE_UP], [RELOADED, GAVE_UP, GAVE_UP]),
             f"the shell to give up: {quillbox.stderr()!r}")
    time.sleep(1)  # time enough for a reload that must not come
    assert [p for p in web_processes(quillbox.process.pid) if p not in killed] == []
    assert quillbox.process.poll() is None
    assert quillbox.hook.ok(op="ping") == ["main", "quick"]


# Failed saves are shown, and nothing on disk changes.

def notice(quillbox):
    """The failed-save notice; an unreadable store has a notice of its own beside it."""
    return notice_starting(quillbox, NOTICE_START)


def expect_failed_then_recovered(quillbox, path, fault_text, break_it, mend_it):
    """Breaks the store's place, types, expects the notice and an unchanged file; mends it, types
    again, expects the notice gone and the whole list on disk."""
    before = path.read_bytes() if path.is_file() else None
    break_it()
    new_snippet_and_type(quillbox, "uno")
    text = wait_for(lambda: notice(quillbox), "the notice")
    assert fault_text in text, text
    assert (path.read_bytes() if path.is_file() else None) == before
    mend_it()
    type_content(quillbox, "uno dos")
    # Saves made before the mend may still be answering: wait for the last one.
    wait_for(lambda: path.is_file() and stored(path)[0]["content"] == "uno dos" and notice(quillbox) is None,
             "the next save, and the notice gone")


def test_a_folder_in_place_of_the_store(desktop, start):
    path = desktop.store_path
    path.mkdir(parents=True)
    quillbox = start()
    expect_failed_then_recovered(quillbox, path, "Is a directory", lambda: None, lambda: path.rmdir())


def test_a_dangling_link_in_place_of_the_store(desktop, start):
    path = desktop.store_path
    path.parent.mkdir(parents=True)
    target = desktop.root / "gone" / "snippets.json"
    path.symlink_to(target)
    quillbox = start()
    assert manager_count(quillbox) == "0 snippets"
    expect_failed_then_recovered(quillbox, path, "No such file or directory", lambda: None,
                                 lambda: target.parent.mkdir())
    assert path.is_symlink() and target.is_file()


@pytest.fixture
def small_disk(desktop):
    """Quillbox's folder in the data home on a tmpfs of its own, 1 MiB. (Not the whole data home:
    the web view keeps files open there, which would keep it from being made read-only.)"""
    if os.geteuid() != 0:
        pytest.skip("mounting a tmpfs needs root")
    mount = desktop.data_home / "Quillbox"
    mount.mkdir()
    done = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m,mode=0755", "tmpfs", str(mount)],
                          capture_output=True, text=True)
    if done.returncode != 0:
        pytest.skip(f"cannot mount a tmpfs here: {done.stderr.strip()}")
    try:
        yield mount
    finally:
        subprocess.run(["umount", "-l", str(mount)], check=False)


def test_a_full_disk(desktop, small_disk, start):
    path = desktop.store_path
    path.parent.mkdir(parents=True)
    path.write_text(store_text(2), encoding="utf-8")
    quillbox = start()
    filler = small_disk / "filler"

    def fill():
        fd = os.open(filler, os.O_WRONLY | os.O_CREAT, 0o644)
        try:
            while os.write(fd, b"\0" * 65536):
                pass
        except OSError:
            pass
        finally:
            os.close(fd)

    expect_failed_then_recovered(quillbox, path, "No space left on device", fill, filler.unlink)


def test_a_read_only_file_system(desktop, small_disk, start):
    path = desktop.store_path
    path.parent.mkdir(parents=True)
    path.write_text(store_text(2), encoding="utf-8")
    quillbox = start()

    def remount(mode):
        subprocess.run(["mount", "-o", f"remount,{mode}", str(small_disk)], check=True)

    expect_failed_then_recovered(quillbox, path, "Read-only file system", lambda: remount("ro"),
                                 lambda: remount("rw"))


# A slow disk.

def test_saves_held_up_by_the_disk_hold_up_no_window(desktop, start):
    """Every flush of the store file held up for seconds (a slow USB disk, a network share that
    stalls): keys typed in the manager, then Ctrl+Space. The saves wait their turn on the writer
    thread; meanwhile quick search shows and takes the focus and both pages answer, and its list
    follows once the saves are written."""
    control = desktop.root / "fs-control"
    control.write_text("")
    with store_folder_on(desktop, f"control={control}"):
        path = desktop.store_path
        path.parent.mkdir()
        path.write_text(store_text(2), encoding="utf-8")
        quillbox = start()
        hook = quillbox.hook
        manager = Manager(hook)
        manager.new_snippet()
        wait_for(lambda: len(stored(path)) == 3, "the new snippet saved")
        typed = "x" * 30
        control.write_text("delay_fsync_ms=5000")
        x = desktop.x
        x.run("xdotool", "windowactivate", "--sync", str(hook.xid("main")))
        manager.focus(CONTENT)
        x.run("xdotool", "type", "--delay", "10", typed)
        x.run("xdotool", "key", "ctrl+space")
        quick = hook.xid("quick")
        wait_for(lambda: x.is_viewable(quick) and x.active_window() == quick, "quick shown and focused")
        # Quick search's load is queued behind the saves by now; the UI thread still answers, over
        # and over, and both pages with it.
        for _ in range(10):
            assert hook.ok(op="ping") == ["main", "quick"]
            assert hook.eval("main", "return true") is True and hook.eval("quick", "return true") is True
            time.sleep(0.1)
        # All of that before the last key's save could reach the disk: its flush comes after the
        # first key's, each five seconds long.
        assert stored(path)[0]["content"] != typed
        control.write_text("")
        wait_for(lambda: stored(path)[0]["content"] == typed, "the last key saved", timeout=60)
        wait_for(lambda: len(Quick(hook).texts(QUICK_ROW)) == 3, "quick's list with the new snippet", timeout=30)
        quillbox.stop()  # before its folder is unmounted
