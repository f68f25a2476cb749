/*
 * Grabs Control with the Space keycode on the root window once per lock-key combination, and turns
 * the matching key events into one callback per press. The grab routine finds the keycode and the
 * NumLock bit, places the grabs under an error trap, and installs the event filter only once they
 * have all succeeded. The filter then relies on that same keycode and mask to recognise the
 * shortcut, and teardown relies on them to release it. A separate check tells an XWayland server
 * from a plain X server.
 */
#include "platform/gtk/hotkey_x11.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

#include <array>
#include <string_view>

namespace quillbox::gtk {
namespace {

// The lock modifiers travel in the key event's state, so each combination needs its own grab.
std::array<unsigned, 4> lock_variants(unsigned num_lock_mask) {
    // With a NumLock mask of 0 the last two entries repeat the first two; grabbing or ungrabbing
    // the same combination twice from one client does no harm.
    return {0u, static_cast<unsigned>(LockMask), num_lock_mask, static_cast<unsigned>(LockMask) | num_lock_mask};
}

// NumLock is not a fixed modifier bit: find it in the server's modifier map.
unsigned find_num_lock_mask(Display* display) {
    const KeyCode num_lock = XKeysymToKeycode(display, XK_Num_Lock);
    XModifierKeymap* map = XGetModifierMapping(display);
    if (map == nullptr) return 0;
    unsigned mask = 0;
    // A keycode of 0 means the keyboard has no NumLock, and since unused slots in the map are also
    // 0, searching for it would match them. The mask then stays 0.
    for (int modifier = 0; modifier < 8 && num_lock != 0; ++modifier) {
        for (int k = 0; k < map->max_keypermod; ++k) {
            // Row n of the map belongs to modifier bit n, so NumLock found in row 4 gives 1 << 4 =
            // 0x10, which is Mod2Mask.
            if (map->modifiermap[modifier * map->max_keypermod + k] == num_lock) mask = 1u << modifier;
        }
    }
    XFreeModifiermap(map);
    return mask;
}

}  // namespace

bool serves_wayland_session(GdkDisplay* display) {
    // The type check must come before the Xlib macro below, which is valid only for an X11
    // display.
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return false;
    Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
    int opcode = 0;
    int event = 0;
    int error = 0;
    // Older servers offer an XWAYLAND extension; current ones do not, but name every RandR output
    // XWAYLAND0, XWAYLAND1, …
    if (XQueryExtension(xdisplay, "XWAYLAND", &opcode, &event, &error) != 0) return true;
    if (XRRQueryExtension(xdisplay, &event, &error) == 0) return false;
    // The Current variant returns what the server already knows and does not make it probe the
    // outputs again.
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(xdisplay, DefaultRootWindow(xdisplay));
    if (resources == nullptr) return false;
    bool xwayland = false;
    for (int i = 0; i < resources->noutput && !xwayland; ++i) {
        XRROutputInfo* output = XRRGetOutputInfo(xdisplay, resources, resources->outputs[i]);
        if (output == nullptr) continue;
        xwayland = std::string_view(output->name, static_cast<std::size_t>(output->nameLen)).starts_with("XWAYLAND");
        XRRFreeOutputInfo(output);
    }
    XRRFreeScreenResources(resources);
    return xwayland;
}

X11Hotkey::X11Hotkey(GdkDisplay* display, Pressed pressed)
    : display_(ref_object(display)), pressed_(std::move(pressed)) {}

X11Hotkey::~X11Hotkey() {
    // The filter holds a bare pointer to this object, so it has to be removed before the members
    // go, with the same function and data it was added with.
    if (filter_added_) gdk_window_remove_filter(root_, &X11Hotkey::filter, this);
    ungrab_all();
}

void X11Hotkey::ungrab_all() {
    // Zero means no grabs are held, as after a failed grab, and root_ may not be set yet either.
    if (keycode_ == 0) return;
    Display* xdisplay = GDK_DISPLAY_XDISPLAY(display_.get());
    const Window root = GDK_WINDOW_XID(root_);
    gdk_x11_display_error_trap_push(display_.get());
    for (unsigned locks : lock_variants(num_lock_mask_)) {
        XUngrabKey(xdisplay, static_cast<int>(keycode_), ControlMask | locks, root);
    }
    gdk_x11_display_error_trap_pop_ignored(display_.get());
}

std::expected<std::unique_ptr<X11Hotkey>, std::string> X11Hotkey::grab(GdkDisplay* display, Pressed pressed) {
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) {
        return std::unexpected("el atajo Ctrl+Espacio necesita un servidor X11 (o XWayland)");
    }
    // From here each early return runs the destructor, which leaves the server alone while
    // keycode_ is 0 and filter_added_ is false.
    std::unique_ptr<X11Hotkey> hotkey(new X11Hotkey(display, std::move(pressed)));
    Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
    hotkey->root_ = gdk_screen_get_root_window(gdk_display_get_default_screen(display));
    const Window root = GDK_WINDOW_XID(hotkey->root_);

    const KeyCode space = XKeysymToKeycode(xdisplay, XK_space);
    if (space == 0) return std::unexpected("el teclado no tiene tecla Espacio para el atajo Ctrl+Espacio");
    hotkey->num_lock_mask_ = find_num_lock_mask(xdisplay);

    // BadAccess comes back asynchronously; without the trap GDK's default handler would end the process.
    gdk_x11_display_error_trap_push(display);
    for (unsigned locks : lock_variants(hotkey->num_lock_mask_)) {
        XGrabKey(xdisplay, space, ControlMask | locks, root, False, GrabModeAsync, GrabModeAsync);
    }
    // The grabs are only queued until now; this round trip makes the server process them, so their
    // errors arrive while the trap is still in place.
    XSync(xdisplay, False);
    const int error = gdk_x11_display_error_trap_pop(display);
    // Set before the error check because ungrab_all does nothing while it is 0.
    hotkey->keycode_ = space;
    if (error != 0) {
        // Give back whatever part of the set we did get.
        hotkey->ungrab_all();
        // Back to 0 so that the destructor does not ungrab a second time.
        hotkey->keycode_ = 0;
        if (error == BadAccess) {
            return std::unexpected(std::string(platform::hotkey_taken_text));
        }
        char text[256] = {};
        XGetErrorText(xdisplay, error, text, sizeof text);
        return std::unexpected(std::string("no se pudo registrar el atajo Ctrl+Espacio: ") + text);
    }
    // The raw pointer stays valid when the unique_ptr is moved to the caller, since the object
    // itself stays where it is on the heap.
    gdk_window_add_filter(hotkey->root_, &X11Hotkey::filter, hotkey.get());
    hotkey->filter_added_ = true;
    return hotkey;
}

GdkFilterReturn X11Hotkey::filter(GdkXEvent* xevent, GdkEvent*, gpointer self) {
    auto* hotkey = static_cast<X11Hotkey*>(self);
    const auto* event = static_cast<const XEvent*>(xevent);
    if (event->type != KeyPress && event->type != KeyRelease) return GDK_FILTER_CONTINUE;
    const XKeyEvent& key = event->xkey;
    if (key.keycode != hotkey->keycode_) return GDK_FILTER_CONTINUE;
    // The release is matched on the keycode alone: Ctrl may well be let go first.
    if (event->type == KeyRelease) {
        hotkey->held_ = false;
        return GDK_FILTER_REMOVE;
    }
    // Lock bits are dropped before comparing: with NumLock at 0x10, Ctrl+NumLock arrives as 0x14
    // and becomes 0x04, which is ControlMask. Ctrl+Shift gives 0x05 and is passed on.
    const unsigned modifiers = key.state & ~(static_cast<unsigned>(LockMask) | hotkey->num_lock_mask_);
    if (modifiers != ControlMask) return GDK_FILTER_CONTINUE;
    if (!hotkey->held_) {
        hotkey->held_ = true;
        hotkey->pressed_(static_cast<std::uint32_t>(key.time));
    }
    // Repeats are swallowed too, though they do not call back.
    return GDK_FILTER_REMOVE;
}

}  // namespace quillbox::gtk
