"""The web process in WebKit's sandbox, and Quillbox where the sandbox cannot start."""

import json
import os
import shutil
import subprocess

import pytest

from harness import Quillbox, binary, web_processes

NO_SANDBOX = "Quillbox: las páginas se ejecutan sin el aislamiento de WebKit ("


def status_fields(pid):
    with open(f"/proc/{pid}/status") as f:
        return dict(line.rstrip("\n").split(":\t", 1) for line in f if ":\t" in line)


def test_the_web_process_has_its_own_mounts_seccomp_and_no_home(desktop):
    ssh = desktop.home / ".ssh"
    ssh.mkdir()
    (ssh / "id_ed25519").write_text("secreto\n")
    quillbox = Quillbox(desktop).connect()
    try:
        own_mounts = os.readlink(f"/proc/{quillbox.process.pid}/ns/mnt")
        pids = web_processes(quillbox.process.pid)
        assert pids
        for pid in pids:
            assert os.readlink(f"/proc/{pid}/ns/mnt") != own_mounts
            assert os.readlink(f"/proc/{pid}/ns/pid") != os.readlink(f"/proc/{quillbox.process.pid}/ns/pid")
            fields = status_fields(pid)
            assert fields["Seccomp"].strip() == "2" and fields["NoNewPrivs"].strip() == "1"
            assert not os.path.exists(f"/proc/{pid}/root{ssh}")
            assert os.path.exists(f"/proc/{quillbox.process.pid}/root{ssh}")
        # The pages work inside it: a load goes over the bridge and back.
        assert "ok" in quillbox.hook.bridge("main", json.dumps({"op": "load_snippets", "args": {}}))
        assert NO_SANDBOX not in quillbox.stderr()
    finally:
        quillbox.stop()


def test_without_bwrap_quillbox_says_so_once_and_its_pages_work(desktop):
    if os.geteuid() != 0 or not shutil.which("unshare"):
        pytest.skip("hiding /usr/bin/bwrap from the program needs a mount namespace of its own (root)")
    # WebKit runs bwrap from /usr/bin, not from PATH: the program gets a mount namespace where that
    # name is no program.
    wrapper = desktop.root / "without-bwrap"
    wrapper.write_text("#!/bin/sh\nexec unshare --mount --propagation private /bin/sh -c "
                       "'mount --bind /dev/null /usr/bin/bwrap && exec \"$0\"' "
                       f"{binary('QUILLBOX_TESTHOOK_BIN')}\n")
    wrapper.chmod(0o755)
    quillbox = Quillbox(desktop, program=str(wrapper)).connect()
    try:
        assert "ok" in quillbox.hook.bridge("main", json.dumps({"op": "load_snippets", "args": {}}))
        quillbox.hook.ok(op="toggle_quick")
        lines = [line for line in quillbox.stderr().splitlines() if line.startswith(NO_SANDBOX)]
        assert len(lines) == 1, quillbox.stderr()
        assert "/usr/bin/bwrap" in lines[0]
        pids = web_processes(quillbox.process.pid)
        assert pids and all(status_fields(pid)["Seccomp"].strip() == "0" for pid in pids)
    finally:
        quillbox.stop()
