#include "platform/gtk/hotkey_x11.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

#include <array>

namespace quillbox::gtk {
namespace {

// The lock modifiers travel in the key event's state, so each combination needs its own grab.
std::array<unsigned, 4> lock_variants(unsigned num_lock_mask) {
    return {0u, static_cast<unsigned>(LockMask), num_lock_mask, static_cast<unsigned>(LockMask) | num_lock_mask};
}

constexpr guint release_poll_ms = 20;

// NumLock is not a fixed modifier bit: find it in the server's modifier map.
unsigned find_num_lock_mask(Display* display) {
    const KeyCode num_lock = XKeysymToKeycode(display, XK_Num_Lock);
    XModifierKeymap* map = XGetModifierMapping(display);
    if (map == nullptr) return 0;
    unsigned mask = 0;
    for (int modifier = 0; modifier < 8 && num_lock != 0; ++modifier) {
        for (int k = 0; k < map->max_keypermod; ++k) {
            if (map->modifiermap[modifier * map->max_keypermod + k] == num_lock) mask = 1u << modifier;
        }
    }
    XFreeModifiermap(map);
    return mask;
}

}  // namespace

X11Hotkey::X11Hotkey(GdkDisplay* display, Pressed pressed) : display_(display), pressed_(std::move(pressed)) {
    g_object_ref(display_);
}

X11Hotkey::~X11Hotkey() {
    if (release_poll_ != 0) g_source_remove(release_poll_);
    if (filter_added_) gdk_window_remove_filter(nullptr, &X11Hotkey::filter, this);
    ungrab_all();
    g_object_unref(display_);
}

int X11Hotkey::grab_all() {
    Display* xdisplay = GDK_DISPLAY_XDISPLAY(display_);
    const Window root = GDK_WINDOW_XID(root_);
    // BadAccess comes back asynchronously; without the trap GDK's default handler would end the process.
    gdk_x11_display_error_trap_push(display_);
    for (unsigned locks : lock_variants(num_lock_mask_)) {
        XGrabKey(xdisplay, static_cast<int>(keycode_), ControlMask | locks, root, False, GrabModeAsync,
                 GrabModeAsync);
    }
    XSync(xdisplay, False);
    const int error = gdk_x11_display_error_trap_pop(display_);
    grabbed_ = true;
    if (error != 0) ungrab_all();  // give back whatever part of the set we did get
    return error;
}

void X11Hotkey::ungrab_all() {
    if (keycode_ == 0 || !grabbed_) return;
    grabbed_ = false;
    Display* xdisplay = GDK_DISPLAY_XDISPLAY(display_);
    const Window root = GDK_WINDOW_XID(root_);
    gdk_x11_display_error_trap_push(display_);
    for (unsigned locks : lock_variants(num_lock_mask_)) {
        XUngrabKey(xdisplay, static_cast<int>(keycode_), ControlMask | locks, root);
    }
    gdk_x11_display_error_trap_pop_ignored(display_);
}

std::expected<std::unique_ptr<X11Hotkey>, std::string> X11Hotkey::grab(GdkDisplay* display, Pressed pressed) {
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) {
        return std::unexpected("el atajo Ctrl+Espacio necesita un servidor X11 (o XWayland)");
    }
    std::unique_ptr<X11Hotkey> hotkey(new X11Hotkey(display, std::move(pressed)));
    Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
    hotkey->root_ = gdk_screen_get_root_window(gdk_display_get_default_screen(display));

    const KeyCode space = XKeysymToKeycode(xdisplay, XK_space);
    if (space == 0) return std::unexpected("el teclado no tiene tecla Espacio para el atajo Ctrl+Espacio");
    hotkey->num_lock_mask_ = find_num_lock_mask(xdisplay);
    hotkey->keycode_ = space;
    int first_event = 0;
    int first_error = 0;
    if (!XQueryExtension(xdisplay, "XInputExtension", &hotkey->xi_opcode_, &first_event, &first_error)) {
        hotkey->xi_opcode_ = -1;
    }
    if (const int error = hotkey->grab_all(); error != 0) {
        if (error == BadAccess) {
            return std::unexpected(
                "Ctrl+Espacio ya lo usa otro programa (u otra copia de Quillbox); no se pudo registrar el atajo");
        }
        char text[256] = {};
        XGetErrorText(xdisplay, error, text, sizeof text);
        return std::unexpected(std::string("no se pudo registrar el atajo Ctrl+Espacio: ") + text);
    }
    // On every window, not just the root: the repeats of a held press go to the focused window.
    gdk_window_add_filter(nullptr, &X11Hotkey::filter, hotkey.get());
    hotkey->filter_added_ = true;
    return hotkey;
}

GdkFilterReturn X11Hotkey::filter(GdkXEvent* xevent, GdkEvent*, gpointer self) {
    auto* hotkey = static_cast<X11Hotkey*>(self);
    const auto* event = static_cast<const XEvent*>(xevent);
    if (event->type == GenericEvent) {
        // GTK reads its own windows' keys through XInput 2; held repeats arrive that way.
        const XGenericEventCookie& cookie = event->xcookie;
        if (hotkey->release_poll_ == 0 || cookie.extension != hotkey->xi_opcode_ || cookie.data == nullptr ||
            (cookie.evtype != XI_KeyPress && cookie.evtype != XI_KeyRelease)) {
            return GDK_FILTER_CONTINUE;
        }
        const auto* key = static_cast<const XIDeviceEvent*>(cookie.data);
        return static_cast<unsigned>(key->detail) == hotkey->keycode_ ? GDK_FILTER_REMOVE : GDK_FILTER_CONTINUE;
    }
    if (event->type != KeyPress && event->type != KeyRelease) return GDK_FILTER_CONTINUE;
    const XKeyEvent& key = event->xkey;
    if (key.keycode != hotkey->keycode_) return GDK_FILTER_CONTINUE;
    // While the press that showed quick is held, its repeats reach our own windows: swallow them,
    // as the grab would have, so no space lands in quick's search.
    if (hotkey->release_poll_ != 0) return GDK_FILTER_REMOVE;
    // Anything else with Space in our windows is ordinary typing.
    if (key.window != GDK_WINDOW_XID(hotkey->root_)) return GDK_FILTER_CONTINUE;
    if (event->type == KeyRelease) return GDK_FILTER_REMOVE;
    const unsigned modifiers = key.state & ~(static_cast<unsigned>(LockMask) | hotkey->num_lock_mask_);
    if (modifiers != ControlMask) return GDK_FILTER_CONTINUE;

    // Let the keyboard go at once, and stop grabbing until Space comes up. While a grab is active
    // GDK tells no window it has gained focus, so quick would only hear of it at the release; and
    // with the passive grab in place every auto-repeated press would grab the keyboard afresh.
    hotkey->ungrab_all();
    XUngrabKeyboard(key.display, key.time);
    hotkey->release_poll_ = g_timeout_add(release_poll_ms, &X11Hotkey::poll_release, hotkey);
    hotkey->pressed_(static_cast<std::uint32_t>(key.time));
    return GDK_FILTER_REMOVE;
}

gboolean X11Hotkey::poll_release(gpointer self) {
    auto* hotkey = static_cast<X11Hotkey*>(self);
    // Matched by keycode alone: Ctrl may well be let go first.
    char keys[32] = {};
    XQueryKeymap(GDK_DISPLAY_XDISPLAY(hotkey->display_), keys);
    if ((keys[hotkey->keycode_ / 8] & (1 << (hotkey->keycode_ % 8))) != 0) return G_SOURCE_CONTINUE;
    hotkey->release_poll_ = 0;
    // Should someone have taken Ctrl+Space meanwhile, there is nobody to tell; the key stays theirs.
    (void)hotkey->grab_all();
    return G_SOURCE_REMOVE;
}

}  // namespace quillbox::gtk
