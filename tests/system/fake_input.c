/* Keys and pointer clicks into KWin through its fake-input protocol, for the system tests: what a
 * user's keyboard and mouse would do, so that KWin's own shortcuts and Plasma's panel hear them.
 * KWin lets a client use the protocol only when a desktop file whose Exec names the client's
 * executable grants it (X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input).
 *
 * Reads commands on standard input, one a line, and answers each with "ok" once KWin has taken it:
 *   key CODE press|release     a Linux input key code (KEY_LEFTCTRL is 29, KEY_SPACE 57)
 *   move X Y                   the pointer to a point of the screen, in logical pixels
 *   button CODE press|release  a Linux button code (BTN_LEFT is 272)
 * Prints "ready" once bound; ends at the end of standard input. */
#include <stdio.h>
#include <string.h>

#include <wayland-client.h>

#include "fake-input-client-protocol.h"

static struct org_kde_kwin_fake_input* fake_input;

static void on_global(void* data, struct wl_registry* registry, uint32_t name, const char* interface,
                      uint32_t version) {
    (void)data;
    if (strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0 && version >= 4) {
        fake_input = wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 4);
    }
}

static void on_global_remove(void* data, struct wl_registry* registry, uint32_t name) {
    (void)data;
    (void)registry;
    (void)name;
}

static const struct wl_registry_listener registry_listener = {on_global, on_global_remove};

int main(void) {
    struct wl_display* display = wl_display_connect(NULL);
    if (display == NULL) {
        fprintf(stderr, "fake_input: no Wayland display\n");
        return 1;
    }
    struct wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registry_listener, NULL);
    wl_display_roundtrip(display);
    if (fake_input == NULL) {
        fprintf(stderr, "fake_input: the compositor offers no org_kde_kwin_fake_input (version 4) to this program\n");
        return 1;
    }
    org_kde_kwin_fake_input_authenticate(fake_input, "Quillbox tests", "typing and clicking for the tests");
    wl_display_roundtrip(display);
    printf("ready\n");
    fflush(stdout);

    char line[256];
    while (fgets(line, sizeof line, stdin) != NULL) {
        char verb[16] = "";
        char state[16] = "";
        double x = 0;
        double y = 0;
        unsigned code = 0;
        if (sscanf(line, "%15s", verb) != 1) continue;
        if (sscanf(line, "key %u %15s", &code, state) == 2) {
            org_kde_kwin_fake_input_keyboard_key(fake_input, code, strcmp(state, "press") == 0 ? 1 : 0);
        } else if (sscanf(line, "button %u %15s", &code, state) == 2) {
            org_kde_kwin_fake_input_button(fake_input, code, strcmp(state, "press") == 0 ? 1 : 0);
        } else if (sscanf(line, "move %lf %lf", &x, &y) == 2) {
            org_kde_kwin_fake_input_pointer_motion_absolute(fake_input, wl_fixed_from_double(x),
                                                            wl_fixed_from_double(y));
        } else {
            fprintf(stderr, "fake_input: unknown command %s\n", verb);
            return 2;
        }
        if (wl_display_roundtrip(display) < 0) {
            fprintf(stderr, "fake_input: the compositor went away\n");
            return 1;
        }
        printf("ok\n");
        fflush(stdout);
    }
    wl_display_disconnect(display);
    return 0;
}
