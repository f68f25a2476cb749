#pragma once
// What the portable shell needs from a native window and from the application that owns them.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

namespace quillbox::platform {

using Outcome = std::expected<void, std::string>;

// What lets a window come in front of the program the user was in: the X server time of the user's
// action, or the XDG activation token a Wayland desktop handed out for it. Without either, focus
// is asked for "now", which focus-stealing prevention may refuse.
struct XServerTime {
    std::uint32_t time = 0;
    bool operator==(const XServerTime&) const = default;
};
struct ActivationToken {
    std::string token;
    bool operator==(const ActivationToken&) const = default;
};
using Activation = std::variant<std::monostate, XServerTime, ActivationToken>;

class Window {
public:
    virtual ~Window() = default;
    virtual Outcome show() = 0;
    virtual Outcome hide() = 0;
    virtual Outcome unminimize() = 0;
    virtual Outcome set_focus(const Activation& activation) = 0;
    // A minimized window counts as visible.
    virtual std::expected<bool, std::string> is_visible() = 0;
};

class Application {
public:
    virtual ~Application() = default;
    // Nothing once the window has been destroyed.
    virtual Window* find_window(std::string_view label) = 0;
    // Ends the event loop; the process then exits with the status.
    virtual void request_exit(int status) = 0;
    // The activation for a request that came with none of its own (a D-Bus call, a panel that
    // sends no time): the X server's current time on X11, nothing on Wayland.
    virtual Activation activation_now() = 0;
};

}  // namespace quillbox::platform
