"""The real program killed (SIGKILL) at random moments while the manager saves: in bursts of edits
made as fast as the page takes them, and while keys are typed into the editor. After each kill the
store file must hold one complete list that the manager sent, no older than the last save the page
saw acknowledged; the next start must serve it and clear the temporary files the kill left.

A short run is part of the test suite. For the long run by hand:

    QUILLBOX_KILLS=200 ctest --preset default -R system.kill --verbose

QUILLBOX_KILL_SEED fixes the random moments. The last line printed sums the run up.
"""

import json
import os
import random
import signal
import subprocess
import time

from harness import Quillbox, wait_for
import pages
from pages import Manager
from mounts import store_folder_on

KILLS = int(os.environ.get("QUILLBOX_KILLS", "6"))
SEED = int(os.environ.get("QUILLBOX_KILL_SEED", str(int(time.time()))))
BASE = 30
  # snippets besides the one being edited

TYPED = "burst " + "7" * 400

# Runs in the manager: learns each save the shell acknowledged on the road the page takes, a POST
# to /bridge numbered among the page's calls, whose body is the whole save or a change against an
# earlier one ("patch BASE FROM TO\n" and the bytes for [FROM, TO) of call BASE). The page's bridge
# looks fetch up at every call, so wrapping it sees every save. Bodies are kept as strings of one
# character per byte, so that a change's byte offsets apply to them as they are.
WATCH = """
    const saves = new Map();  // call number -> the whole save it stands for
    let acked = 0;
    const bytes = (body) => typeof body === 'string' ? new TextEncoder().encode(body) : body;
    const binary = (array) => {
        let text = '';
        for (let i = 0; i < array.length; i += 8192) text += String.fromCharCode(...array.subarray(i, i + 8192));
        return text;
    };
    const whole = (text) => {
        if (!text.startsWith('patch ')) return text;
        const end = text.indexOf('\\n');
        const [, base, from, to] = text.slice(0, end).split(' ').map(Number);
        const before = saves.get(base);
        return before === undefined ? undefined : before.slice(0, from) + text.slice(end + 1) + before.slice(to);
    };
    const fetchOnce = window.fetch.bind(window);
    window.fetch = (url, init) => {
        const reply = fetchOnce(url, init);
        const number = Number(new Headers(init?.headers).get('Quillbox-Call'));
        const body = init?.body instanceof Uint8Array || typeof init?.body === 'string' ? binary(bytes(init.body)) : '';
        if (url === '/bridge' && number && (body.startsWith('patch ') || body.startsWith('{"op":"save_snippets"'))) {
            const text = whole(body);
            if (text !== undefined) saves.set(number, text);
            reply.then((response) => response.clone().text()).then((answer) => {
                if (answer.startsWith('{"ok"') && saves.has(number) && number > acked) acked = number;
            }, () => {});
        }
        return reply;
    };
    // The edited snippet's content in the last acknowledged save, or null before there is one.
    window.killTest = {
        acked() {
            if (!acked) return null;
            const text = new TextDecoder().decode(Uint8Array.from(saves.get(acked), (c) => c.charCodeAt(0)));
            return JSON.parse(text).args.store.snippets[0].content;
        },
    };
    return null;
"""

# Edits the content as fast as the page takes it, each change a save.
BURST = """
    const area = document.querySelector('.field__textarea');
    (async () => {
        for (let i = 0; ; i++) {
            area.value = 'burst ' + i;
            area.dispatchEvent(new Event('input', {bubbles: true}));
            await new Promise((next) => setTimeout(next, 0));
        }
    })();
    return null;
"""


def snippet(n, content):
    return {"id": f"00000000-0000-4000-8000-{n:012d}", "abbreviation": f";k{n}", "content": content,
            "name": f"Kill {n}", "group": "General", "enabled": True,
            "created": "2026-12-01T10:00:00.000Z", "modified": "2026-12-01T10:00:00.000Z"}


def temporaries(folder):
    return sorted(p for p in folder.iterdir() if p.name.startswith(".snippets.json.") and p.name.endswith(".tmp"))


def descendants(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    children.setdefault(int(f.read().rsplit(")", 1)[1].split()[1]), []).append(int(entry))
            except OSError:
                pass
    found, pending = [], [pid]
    while pending:
        for child in children.get(pending.pop(), []):
            found.append(child)
            pending.append(child)
    return found


def kill_tree(quillbox):
    """SIGKILL for the program; its web processes follow it, and are ended too if they linger."""
    helpers = descendants(quillbox.process.pid)
    quillbox.process.send_signal(signal.SIGKILL)
    quillbox.process.wait()
    for pid in helpers:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    if quillbox.hook:
        quillbox.hook.close()
        quillbox.hook = None
    quillbox.stderr_file.close()
    quillbox.socket_path.unlink(missing_ok=True)  # the test hook's, left by the killed process


def burst_number(content):
    return int(content.split()[1]) if content.startswith("burst ") else -1


def check_store(path, before, acked, typing):
    """Checks that the file is one whole list the page sent, no older than `acked`."""
    store = json.loads(path.read_text(encoding="utf-8"))
    snippets = store["snippets"]
    assert list(store) == ["snippets"] and len(snippets) == BASE + 1, "not the list the page sent"
    assert snippets[1:] == [snippet(n, f"fijo {n}") for n in range(1, BASE + 1)], "the other snippets changed"
    content = snippets[0]["content"]
    # Typed keys land at the caret, so a typing round's text is only known to grow by what is typed.
    sent = set(content) <= set(TYPED + before) if typing else (content.startswith("burst ")
                                                               and content.split()[1].isdigit())
    if acked is None:  # nothing acknowledged in this round: the old content is right too
        assert sent or content == before, content
    elif typing:
        assert sent and content.startswith(acked), f"older than {acked!r}: {content!r}"
    else:
        assert sent and burst_number(content) >= burst_number(acked), f"older than {acked!r}: {content!r}"


def test_kills_during_saves_leave_a_whole_store(desktop, capsys):
    rng = random.Random(SEED)
    path = desktop.store_path
    path.parent.mkdir(parents=True)
    path.write_text(json.dumps({"snippets": [snippet(0, "inicio")] +
                                [snippet(n, f"fijo {n}") for n in range(1, BASE + 1)]}, indent=2))
    left_behind = 0
    largest = 0
    acked_rounds = 0
    for round_number in range(KILLS):
        before = path.read_text(encoding="utf-8")
        before_content = json.loads(before)["snippets"][0]["content"]
        quillbox = Quillbox(desktop).connect()
        hook = quillbox.hook
        # The start serves the file as it is and clears what the previous kill left.
        wait_for(lambda: Manager(hook).count() == f"{BASE + 1} snippets", "the store in the manager")
        assert temporaries(path.parent) == [], "a temporary file survived the start"
        assert path.read_text(encoding="utf-8") == before
        # The manager opens with the focus in its search box, where keys of the previous round's
        # typist still land now and then: the box lets go of the focus and shows every snippet again.
        hook.eval("main", "const box = document.querySelector('.search__input'); box.blur(); box.value = '';"
                          "box.dispatchEvent(new Event('input', {bubbles: true})); return null;")
        hook.eval("main", "[...document.querySelectorAll('.list__name')].find(e => e.textContent === 'Kill 0')"
                          ".click(); return null;")
        wait_for(lambda: Manager(hook).has(pages.CONTENT), "the editor")
        hook.eval("main", WATCH)
        typist = None
        typing = round_number % 2 == 1
        if not typing:
            hook.eval("main", BURST)
        else:
            desktop.x.run("xdotool", "windowactivate", "--sync", str(hook.xid("main")))
            # Typed keys go where the caret is: at the end of an emptied box.
            hook.eval("main", "const area = document.querySelector('.field__textarea'); area.focus();"
                              "area.select(); return null;")
            typist = desktop.spawn("xdotool", "type", "--delay", "8", TYPED,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(rng.uniform(0.05, 1.5))  # the random moment of the kill
        acked = hook.eval("main", "return window.killTest.acked()")
        acked_rounds += acked is not None
        kill_tree(quillbox)
        if typist:
            typist.kill()
            typist.wait()
        check_store(path, before_content, acked, typing)
        leftovers = temporaries(path.parent)
        left_behind += len(leftovers)
        largest = max([largest] + [p.stat().st_size for p in leftovers])
        # A killed process's temporary file is removed once it is ten minutes old: date these back.
        stale = time.time() - 11 * 60
        for leftover in leftovers:
            os.utime(leftover, (stale, stale))
    quillbox = Quillbox(desktop).connect()
    try:
        wait_for(lambda: Manager(quillbox.hook).count() == f"{BASE + 1} snippets", "the store after the last kill")
        assert temporaries(path.parent) == []
    finally:
        quillbox.stop()
    # Otherwise the watch saw no acknowledged save, and nothing was checked against one.
    assert acked_rounds > 0, "no round saw a save acknowledged"
    with capsys.disabled():
        print(f"\nkill test: {KILLS} kills, {acked_rounds} after an acknowledged save, 0 broken or older stores, "
              f"{left_behind} temporary files left by kills (largest {largest} bytes), all removed at the next "
              f"start; seed {SEED}")


def test_a_kill_right_after_the_exchange_keeps_the_version_taken_out(desktop):
    """Another program's version, dated an hour back as a synced file is, taken out of the store by
    a save's exchange; Quillbox is killed before it has judged it (its read of that file held up by
    the file system). The next start must keep that version aside, not sweep it away."""
    control = desktop.root / "fs-control"
    with store_folder_on(desktop, f"exchange,control={control}"):
        path = desktop.store_path
        backing = desktop.root / "backing" / path.parent.name
        path.parent.mkdir()
        path.write_text(json.dumps({"snippets": [snippet(0, "inicio")]}, indent=2))
        quillbox = Quillbox(desktop).connect()
        outside = json.dumps({"snippets": [snippet(0, "de otro programa")]}, indent=2).encode()
        try:
            synced = path.with_name("sincronizado.tmp")
            synced.write_bytes(outside)
            hour_ago = time.time() - 3600
            os.utime(synced, (hour_ago, hour_ago))
            os.replace(synced, path)
            control.write_text("delay_read_ms=5000")
            # Handed to the shell as a page's save; its reply never comes before the kill.
            message = json.dumps({"op": "save_snippets", "args": {"store": {"snippets": [snippet(0, "del gestor")]}}},
                                 separators=(",", ":"))
            quillbox.hook.send(op="bridge", window="main", texts=[message])

            def taken_out():
                return [p for p in backing.iterdir() if p.name.startswith(".snippets.json.") and
                        p.read_bytes() == outside]
            wait_for(taken_out, "the exchange")
            kill_tree(quillbox)
        finally:
            quillbox.stop()
        control.write_text("")
        leftover, = taken_out()
        quillbox = Quillbox(desktop).connect()
        try:
            # The manager's first load sweeps the folder.
            wait_for(lambda: Manager(quillbox.hook).count() == "1 snippet", "the store in the manager")
            kept = [p for p in path.parent.glob("snippets.replaced-*.json") if p.read_bytes() == outside]
            assert len(kept) == 1, f"the version taken out was not kept ({leftover.name} was left)"
            assert not leftover.exists()
            assert json.loads(path.read_text())["snippets"][0]["content"] == "del gestor"
        finally:
            quillbox.stop()
