"""The XEmbed icon, for panels without a StatusNotifierWatcher: a small fake tray manager docks it."""

import ctypes
import select
import time

from harness import TIMEOUT, Quillbox, wait_for
from test_tray import FakeWatcher, hide_main

ClientMessage, SubstructureNotifyMask, StructureNotifyMask = 33, 1 << 19, 1 << 17
REQUEST_DOCK = 0


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("l", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("client", XClientMessageEvent), ("pad", ctypes.c_long * 24)]


class FakeTrayManager:
    """Owns _NET_SYSTEM_TRAY_S0 and docks the first icon that asks, the way an XEmbed panel does."""

    def __init__(self, display_name):
        x = self.x = ctypes.CDLL("libX11.so.6")
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XInternAtom.restype = ctypes.c_ulong
        x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x.XCreateSimpleWindow.restype = ctypes.c_ulong
        x.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                          ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_ulong]
        for name, types in {"XMapWindow": [ctypes.c_ulong], "XSelectInput": [ctypes.c_ulong, ctypes.c_long],
                            "XSetSelectionOwner": [ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong],
                            "XReparentWindow": [ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int, ctypes.c_int],
                            "XSendEvent": [ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(XEvent)],
                            "XNextEvent": [ctypes.POINTER(XEvent)], "XSync": [ctypes.c_int],
                            "XPending": [], "XConnectionNumber": [], "XCloseDisplay": []}.items():
            getattr(x, name).argtypes = [ctypes.c_void_p] + types
        # Xlib's default handler would end the test on an error; an icon window may well be gone
        # again by the time its dock request is read.
        self.errors = []
        self.handler = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(
            lambda display, error: self.errors.append(error) or 0)
        x.XSetErrorHandler(self.handler)
        self.display = x.XOpenDisplay(display_name.encode())
        assert self.display, "cannot open the display"
        root = x.XDefaultRootWindow(self.display)
        self.opcode = x.XInternAtom(self.display, b"_NET_SYSTEM_TRAY_OPCODE", 0)
        selection = x.XInternAtom(self.display, b"_NET_SYSTEM_TRAY_S0", 0)
        self.window = x.XCreateSimpleWindow(self.display, root, 0, 0, 120, 40, 0, 0, 0xFFFFFF)
        x.XSelectInput(self.display, self.window, SubstructureNotifyMask)
        x.XMapWindow(self.display, self.window)
        x.XSetSelectionOwner(self.display, selection, self.window, 0)
        # Tell waiting icons that a tray is here.
        announce = XEvent()
        announce.client.type = ClientMessage
        announce.client.window = root
        announce.client.message_type = x.XInternAtom(self.display, b"MANAGER", 0)
        announce.client.format = 32
        announce.client.l[:] = [0, selection, self.window, 0, 0]
        x.XSendEvent(self.display, root, 0, StructureNotifyMask, ctypes.byref(announce))
        x.XSync(self.display, 0)

    def dock_next(self):
        """Waits for a dock request, embeds that icon at the tray's corner and returns its window."""
        deadline = time.monotonic() + TIMEOUT
        event = XEvent()
        fd = self.x.XConnectionNumber(self.display)
        while time.monotonic() < deadline:
            while self.x.XPending(self.display):
                self.x.XNextEvent(self.display, ctypes.byref(event))
                message = event.client
                if (event.type == ClientMessage and message.message_type == self.opcode
                        and message.l[1] == REQUEST_DOCK):
                    icon = message.l[2]
                    self.errors.clear()
                    self.x.XReparentWindow(self.display, icon, self.window, 0, 0)
                    self.x.XMapWindow(self.display, icon)
                    self.x.XSync(self.display, 0)
                    if not self.errors:
                        return icon
            select.select([fd], [], [], 0.1)
        raise AssertionError("no icon asked to dock")

    def close(self):
        self.x.XCloseDisplay(self.display)


def test_without_a_watcher_the_xembed_icon_docks_and_moves_to_a_watcher_that_appears(desktop):

    tray = FakeTrayManager(desktop.env["DISPLAY"])
    program = Quillbox(desktop)
    try:
        program.connect()
        icon = tray.dock_next()
        x = desktop.x
        assert "quillbox-tray" in (x.property(icon, "WM_CLASS") or "")
        wait_for(lambda: x.is_viewable(icon), "the docked icon to show")

        main = program.hook.xid("main")
        hide_main(program)
        wait_for(lambda: not x.is_viewable(main), "main to hide")
        # A middle click does nothing; a left click brings the manager up.
        x.run("xdotool", "mousemove", "--window", str(icon), "4", "4", "click", "2")
        time.sleep(0.5)
        assert not x.is_viewable(main)
        x.run("xdotool", "mousemove", "--window", str(icon), "4", "4", "click", "1")
        wait_for(lambda: x.active_window() == main, "main to show focused")

        # A StatusNotifier panel starts: the item registers there and the XEmbed icon goes away.
        watcher = FakeWatcher(desktop)
        watcher.expect("registered")
        # GTK may unmap the plug or destroy it outright; either way nothing shows in the tray.
        wait_for(lambda: "IsViewable" not in x.run("xwininfo", "-id", str(icon), check=False),
                 "the XEmbed icon to leave the tray")
    finally:
        program.stop()
        tray.close()
