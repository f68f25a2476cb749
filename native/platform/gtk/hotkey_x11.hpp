#pragma once
// Ctrl+Space for the whole X display: a passive grab on the root window, read through a GDK filter.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include <gdk/gdk.h>

#include "platform/backend.hpp"
#include "platform/gtk/glib_ptr.hpp"

namespace quillbox::gtk {

// Whether the X server is XWayland, which serves a Wayland session: a grab there hears only the keys
// typed into X programs.
bool serves_wayland_session(GdkDisplay* display);

class X11Hotkey final : public platform::Handle {
public:
    // Called on the UI thread once per press, with the key event's server time.
    using Pressed = std::function<void(std::uint32_t time)>;

    // Fails when the display is not X11 or another client already holds Ctrl+Space.
    static std::expected<std::unique_ptr<X11Hotkey>, std::string> grab(GdkDisplay* display, Pressed pressed);
    ~X11Hotkey() override;
    X11Hotkey(const X11Hotkey&) = delete;
    X11Hotkey& operator=(const X11Hotkey&) = delete;

private:
    X11Hotkey(GdkDisplay* display, Pressed pressed);
    static GdkFilterReturn filter(GdkXEvent* xevent, GdkEvent* event, gpointer self);
    void ungrab_all();

    GObjectPtr<GdkDisplay> display_;
    GdkWindow* root_ = nullptr;
    Pressed pressed_;
    unsigned keycode_ = 0;
    unsigned num_lock_mask_ = 0;
    bool filter_added_ = false;
    // A held key repeats its press; the next press counts only after Space has been let go.
    bool held_ = false;
};

}  // namespace quillbox::gtk
