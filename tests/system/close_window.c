/* Asks the window manager to close a window, as a close button or a pager does:
 * a _NET_CLOSE_WINDOW request on the root window. `xdotool windowclose` destroys the window
 * instead, which no user can do. With --direct, sends WM_DELETE_WINDOW to the client itself,
 * for a window that no window manager looks after.
 * Usage: quillbox-test-close-window [--direct] WINDOW_ID */
#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char** argv) {
    int direct = argc == 3 && strcmp(argv[1], "--direct") == 0;
    if (argc != 2 + direct) {
        fprintf(stderr, "usage: %s [--direct] WINDOW_ID\n", argv[0]);
        return 2;
    }
    Window window = (Window)strtoul(argv[1 + direct], NULL, 0);
    Display* display = XOpenDisplay(NULL);
    if (display == NULL) {
        fprintf(stderr, "cannot open display\n");
        return 1;
    }
    XEvent event;
    memset(&event, 0, sizeof event);
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.format = 32;
    if (direct) {
        event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        event.xclient.data.l[0] = (long)XInternAtom(display, "WM_DELETE_WINDOW", False);
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, window, False, NoEventMask, &event);
    } else {
        event.xclient.message_type = XInternAtom(display, "_NET_CLOSE_WINDOW", False);
        event.xclient.data.l[0] = CurrentTime;
        event.xclient.data.l[1] = 2; /* source: a pager, i.e. the user's direct action */
        XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask,
                   &event);
    }
    XSync(display, False);
    XCloseDisplay(display);
    return 0;
}
