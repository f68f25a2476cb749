"""The web process in WebKit's sandbox, and Quillbox where the sandbox cannot start.

Which of the two a machine gets depends on whether bubblewrap may make namespaces there (a
container often may not): the first test finds that out the way Quillbox does and checks the
sandbox where it can be had and the notice where it cannot, so that neither passes for the other."""

import json
import os
import shutil
import signal
import subprocess

import pytest

from harness import NO_SANDBOX_NOTICE as NO_SANDBOX, Quillbox, binary, wait_for, web_processes

SECRET = "clave privada de prueba\n"


def status_fields(pid):
    with open(f"/proc/{pid}/status") as f:
        return dict(line.rstrip("\n").split(":\t", 1) for line in f if ":\t" in line)


def bwrap_can_isolate():
    if not os.access("/usr/bin/bwrap", os.X_OK) or not os.access("/usr/bin/xdg-dbus-proxy", os.X_OK):
        return False
    return subprocess.run(["/usr/bin/bwrap", "--ro-bind", "/", "/", "--proc", "/proc", "--unshare-pid",
                           "--unshare-net", "--unshare-ipc", "--unshare-uts", "true"],
                          capture_output=True).returncode == 0


def namespace(pid, kind):
    return os.readlink(f"/proc/{pid}/ns/{kind}")


def plant_secret(desktop):
    ssh = desktop.home / ".ssh"
    ssh.mkdir()
    secret = ssh / "id_test"
    secret.write_text(SECRET)
    secret.chmod(0o600)
    return secret


def answer(quillbox, window, script):
    """The page's answer, or None while it is not there (being loaded again)."""
    return quillbox.hook.request(op="eval", window=window, script=script).get("ok")


def pages_work(quillbox):
    """Both pages rendered, a load over the bridge from the manager, and quick search shown."""
    rendered = "const root = document.getElementById('root'); return root !== null && root.childElementCount > 0;"
    for window in ("main", "quick"):
        wait_for(lambda: answer(quillbox, window, rendered), f"the page in {window}")
    loaded = quillbox.hook.bridge("main", json.dumps({"op": "load_snippets", "args": {}}))
    assert "ok" in loaded, loaded
    quillbox.hook.ok(op="toggle_quick")
    wait_for(lambda: quillbox.hook.ok(op="state", window="quick")["visible"], "quick search shown")
    quillbox.hook.ok(op="toggle_quick")


def assert_sandboxed(quillbox, secret, gone=()):
    """Checks every web process but those in `gone` (killed, perhaps not yet reaped)."""
    own = quillbox.process.pid
    pids = wait_for(lambda: [pid for pid in web_processes(own) if pid not in gone], "a web process")
    for pid in pids:
        for kind in ("mnt", "pid", "net"):
            assert namespace(pid, kind) != namespace(own, kind), f"the web process shares the {kind} namespace"
        fields = status_fields(pid)
        assert fields["Seccomp"].strip() == "2", fields["Seccomp"]
        assert fields["NoNewPrivs"].strip() == "1", fields["NoNewPrivs"]
        # The file system as the web process sees it: the planted key is not there to read.
        with pytest.raises((FileNotFoundError, PermissionError)):
            open(f"/proc/{pid}/root{secret}").read()
        # Nor the store: the pages get it only over the bridge.
        assert not os.path.exists(f"/proc/{pid}/root{quillbox.store_path}")
    # …while the program itself sees both where they are: the test would see them if they were there.
    assert open(f"/proc/{own}/root{secret}").read() == SECRET
    assert os.path.exists(f"/proc/{own}/root{quillbox.store_path}")
    return pids


def test_the_web_process_is_sandboxed_where_bwrap_can_isolate_it_and_the_notice_shows_where_not(desktop):
    secret = plant_secret(desktop)
    quillbox = Quillbox(desktop).connect()
    try:
        pages_work(quillbox)
        if bwrap_can_isolate():
            first = assert_sandboxed(quillbox, secret)
            # A web process started again after a crash is in the sandbox as well.
            for pid in first:
                os.kill(pid, signal.SIGKILL)
            wait_for(lambda: [p for p in web_processes(quillbox.process.pid) if p not in first], "a new web process")
            wait_for(lambda: "se cargan de nuevo" in quillbox.stderr(raw=True), "the reload")
            pages_work(quillbox)
            assert_sandboxed(quillbox, secret, gone=first)
            assert NO_SANDBOX not in quillbox.stderr(raw=True)
        else:
            lines = [line for line in quillbox.stderr(raw=True).splitlines() if line.startswith(NO_SANDBOX)]
            assert len(lines) == 1, quillbox.stderr(raw=True)
            pids = web_processes(quillbox.process.pid)
            assert pids and all(status_fields(pid)["Seccomp"].strip() == "0" for pid in pids)
    finally:
        quillbox.stop()


# The program runs in a mount namespace of its own where WebKit's sandbox cannot work: WebKit runs
# bwrap from /usr/bin, not from PATH, so that name is made no program; or, as in some containers,
# namespaces can be made but a fresh /proc cannot be mounted in them (a file over a part of /proc,
# locked there by a user namespace, forbids it), which the start-up check must find too.
@pytest.mark.parametrize("hide, reason", [
    ("mount --bind /dev/null /usr/bin/bwrap && exec \"$0\"", "/usr/bin/bwrap"),
    ("mount --bind /dev/null /proc/version && exec unshare --user --map-root-user --mount \"$0\"",
     "Can't mount proc"),
], ids=["without bwrap", "without a fresh /proc"])
def test_where_the_sandbox_cannot_start_quillbox_says_so_once_and_its_pages_work(desktop, hide, reason):
    if os.geteuid() != 0 or not shutil.which("unshare") or not bwrap_can_isolate():
        pytest.skip("making the sandbox fail for the program alone needs root and namespaces of its own")
    if "--user" in hide and subprocess.run(["unshare", "--user", "true"], capture_output=True).returncode != 0:
        pytest.skip("no user namespace can be made here (inside a chroot, say)")
    wrapper = desktop.root / "without-sandbox"
    wrapper.write_text(f"#!/bin/sh\nexec unshare --mount --propagation private /bin/sh -c '{hide}' "
                       f"{binary('QUILLBOX_TESTHOOK_BIN')}\n")
    wrapper.chmod(0o755)
    # Without a UTF-8 locale, as a bare `chroot … bash -c` gives: the notice is UTF-8 all the same.
    quillbox = Quillbox(desktop, program=str(wrapper), extra_env={"LANG": None, "LC_ALL": "C"}).connect()
    try:
        pages_work(quillbox)
        # A web process started again after a crash does not say it again.
        first = web_processes(quillbox.process.pid)
        for pid in first:
            os.kill(pid, signal.SIGKILL)
        wait_for(lambda: "se cargan de nuevo" in quillbox.stderr(raw=True), "the reload")
        wait_for(lambda: [p for p in web_processes(quillbox.process.pid) if p not in first], "a new web process")
        pages_work(quillbox)
        lines = [line for line in quillbox.stderr(raw=True).splitlines() if line.startswith(NO_SANDBOX)]
        assert len(lines) == 1, quillbox.stderr(raw=True)
        assert reason in lines[0]
        pids = [pid for pid in web_processes(quillbox.process.pid) if pid not in first]
        assert pids and all(status_fields(pid)["Seccomp"].strip() == "0" for pid in pids)
    finally:
        quillbox.stop()
