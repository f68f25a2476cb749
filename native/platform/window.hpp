#pragma once
// What the portable shell needs from a native window and from the application that owns them.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quillbox::platform {

using Status = std::expected<void, std::string>;

// X server time (or the platform's equivalent) of the user action that asked for focus;
// 0 means "now" and may be refused by focus-stealing prevention.
using ActivationTime = std::uint32_t;

class Window {
public:
    virtual ~Window() = default;
    virtual Status show() = 0;
    virtual Status hide() = 0;
    virtual Status unminimize() = 0;
    virtual Status set_focus(ActivationTime time) = 0;
    // A minimized window counts as visible.
    virtual std::expected<bool, std::string> is_visible() = 0;
};

class Application {
public:
    virtual ~Application() = default;
    // Nothing once the window has been destroyed.
    virtual Window* find_window(std::string_view label) = 0;
    // Sends an app event to every page listening for it.
    virtual Status emit_event(std::string_view name, const nlohmann::json& payload) = 0;
    // Ends the event loop; the process then exits with the status.
    virtual void request_exit(int status) = 0;
    // Server time of a D-Bus or other non-input activation, for set_focus.
    virtual ActivationTime current_server_time() = 0;
};

}  // namespace quillbox::platform
