"""A start-up failure is told through the desktop's notifications as well as on standard error, so
that a Quillbox started from the menu or at login does not end unexplained; the ordinary second
start, which shows the running copy's manager, tells nothing there."""

import json
import os
import subprocess
import time
from pathlib import Path

import pytest

from harness import NO_SANDBOX_NOTICE, TIMEOUT, Quillbox, ServiceLines, binary, wait_for, without_sandbox_notice

FAKE_NOTIFICATIONS = Path(__file__).with_name("fake_notifications.py")


class FakeNotifications:
    """fake_notifications.py on the desktop's bus; what it is sent is read as it comes."""

    def __init__(self, desktop):
        self.process = desktop.spawn("/usr/bin/python3", str(FAKE_NOTIFICATIONS), stdout=subprocess.PIPE, text=True)
        self.lines = ServiceLines(self.process, "the notification service")
        assert self.lines.next_line() == "ready"

    def received(self, settle=0.5):
        """Every notification sent so far. A sender waits for the service's answer, which comes
        after the line is written: `settle` only lets the reader catch up with the pipe."""
        time.sleep(settle)
        sent = []
        for line in self.lines.take_all():
            kind, _, payload = line.strip().partition(" ")
            assert kind == "notify", kind
            sent.append(json.loads(payload))
        return sent


@pytest.fixture
def notifications(desktop):
    return FakeNotifications(desktop)


def test_ctrl_space_held_by_another_program_is_told_by_the_desktop_too(desktop, notifications):
    # Another Quillbox, on a session bus of its own, holds Ctrl+Space on the same display.
    other_bus = desktop.spawn("dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1",
                              stdout=subprocess.PIPE, text=True)
    holder = Quillbox(desktop, extra_env={"DBUS_SESSION_BUS_ADDRESS": other_bus.stdout.readline().strip()})
    try:
        holder.connect()
        started = subprocess.run([binary("QUILLBOX_BIN")], env=desktop.env, capture_output=True, text=True,
                                 timeout=TIMEOUT * 2)
    finally:
        holder.stop()
    assert started.returncode == 1
    [line] = without_sandbox_notice(started.stderr).splitlines()
    assert line.startswith("error al arrancar Quillbox: falló la preparación: ") and "Ctrl+Espacio" in line
    # Standard error keeps its line; the notification is written for a person: a title, the cause,
    # what to do.
    [sent] = notifications.received()
    cause = line.removeprefix("error al arrancar Quillbox: falló la preparación: ")
    assert sent == {"app_name": "Quillbox", "app_icon": "com.harrowlake.quillbox",
                    "summary": "Quillbox no pudo arrancar", "body": sent["body"],
                    "desktop-entry": "com.harrowlake.quillbox"}
    assert sent["body"].startswith(cause[0].upper() + cause[1:] + ". Cierra el programa que usa Ctrl+Espacio"), sent


def test_the_ordinary_second_start_tells_nothing_through_the_desktop(quillbox, desktop, notifications):
    second = subprocess.run([binary("QUILLBOX_BIN")], env=desktop.env, capture_output=True, text=True,
                            timeout=TIMEOUT * 2)
    assert second.returncode == 1 and "se muestra su gestor" in second.stderr
    assert notifications.received() == []


def test_a_second_start_whose_manager_was_closed_says_how_to_get_it_back(quillbox, desktop, notifications):
    main = quillbox.hook.xid("main")
    desktop.x.close(main)
    wait_for(lambda: quillbox.hook.ok(op="ping") == ["quick"], "the manager closed, Quillbox still running")
    second = subprocess.run([binary("QUILLBOX_BIN")], env=desktop.env, capture_output=True, text=True,
                            timeout=TIMEOUT * 2)
    assert second.returncode == 1
    line = ("error al arrancar Quillbox: Quillbox ya está en marcha en esta sesión, pero su gestor se cerró: "
            "elige \"Salir\" en su icono de la bandeja y vuelve a abrir Quillbox para tenerlo de nuevo")
    assert second.stderr == line + "\n"
    assert [(n["summary"], n["body"]) for n in notifications.received()] == [(
        "Quillbox no pudo arrancar",
        "Quillbox ya está en marcha en esta sesión, pero su gestor se cerró. Elige \"Salir\" en su icono de la "
        "bandeja y vuelve a abrir Quillbox para tenerlo de nuevo.")]


def test_pages_whose_process_cannot_start_end_quillbox_with_its_report(desktop, notifications):
    # An X server reachable through its abstract socket alone: Quillbox reaches it, but the pages'
    # process, in a network namespace of its own in WebKit's sandbox, cannot.
    read_end, write_end = os.pipe()
    desktop.spawn("Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp", "-nolisten", "unix", "-noreset",
                  "-screen", "0", "1024x768x24", pass_fds=(write_end,), stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as numbers:
        display = numbers.readline().strip()
    program = subprocess.Popen([binary("QUILLBOX_BIN")], env=dict(desktop.env, DISPLAY=f":{display}"),
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    try:
        status = program.wait(timeout=TIMEOUT * 2)
    except subprocess.TimeoutExpired:
        program.kill()
        status = None
    said = program.stderr.read()
    if NO_SANDBOX_NOTICE in said:
        pytest.skip("WebKit's sandbox cannot run here: its pages reach this display")
    if status is None and "error al arrancar Quillbox" not in said:
        # WebKitGTK 2.52 (Debian 13) starts its web process without reaching the X display.
        pytest.skip("this WebKit's web process starts without reaching the display: its failure cannot be made so")
    # Not WebKit's SIGTRAP (status 133 from a shell): Quillbox's own line and failure status.
    assert status == 1, said
    [line] = [line for line in said.splitlines() if line.startswith("error al arrancar Quillbox")]
    assert line.startswith("error al arrancar Quillbox: no se pudo iniciar el proceso de las páginas (WebKit: "), said
    [sent] = notifications.received()
    assert sent["summary"] == "Quillbox no pudo arrancar"
    assert sent["body"].startswith("No se pudo iniciar el proceso de las páginas"), sent
