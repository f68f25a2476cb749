#pragma once
// The one seam between Quillbox's portable code and a windowing backend: building the
// application, its windows, the tray icon and the hotkey, carrying the page bridge, and running
// the event loop.
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "config/configuration.hpp"
#include "config/icon.hpp"
#include "platform/page_host.hpp"
#include "platform/window.hpp"

namespace quillbox::platform {

enum class MouseButton { left, middle, right };
enum class TrayIconEventKind { click, double_click, pointer_entered, pointer_moved, pointer_left };

struct TrayIconEvent {
    TrayIconEventKind kind = TrayIconEventKind::click;
    MouseButton button = MouseButton::left;
    bool released = true;  // for click only
};

// Called on the UI thread. The activation is the click's own when the system gave one.
struct TrayHandlers {
    std::function<void(const TrayIconEvent& event, const Activation& activation)> icon_event;
    std::function<void(std::string_view item_id, const Activation& activation)> menu_item_chosen;
};

// What a desktop's global-shortcuts service made of the request for Ctrl+Space.
enum class BindingOutcome {
    bound,    // `trigger` is what the desktop says the key is ("" when it says nothing)
    refused,  // the user said no, or left the shortcut unbound
    failed,   // the service could not do it; `detail` says why
};

struct PortalBinding {
    BindingOutcome outcome = BindingOutcome::bound;
    std::string trigger;
    std::string detail;
};

// Called on the UI thread.
struct HotkeyHandlers {
    // Once per press of Ctrl+Space; a held key does not repeat.
    std::function<void(const Activation& activation)> pressed;
    // The desktop answered a request made through its shortcuts service (later, maybe never).
    std::function<void(const PortalBinding& binding)> portal_answered;
    // The hotkey is an X grab on an X server that serves a Wayland session: it hears keys typed
    // into X programs only.
    std::function<void()> hears_x_programs_only;
};

// The tray icon or the hotkey registration: it lasts as long as its handle.
class Handle {
public:
    virtual ~Handle() = default;
};
using HandleOrFailure = std::expected<std::unique_ptr<Handle>, std::string>;

class Backend : public Application, public PageHost {
public:
    // Every page message and focus change goes to `messages` from now on (nowhere while null).
    virtual void set_page_messages(PageMessages* messages) = 0;
    // Builds the application: connects to the display, prepares the web views' shared state.
    virtual Outcome init() = 0;
    // Creates the window with its web view and starts loading its page; shows and focuses it
    // when the definition says so.
    virtual Outcome create_window(const config::WindowDefinition& definition) = 0;
    // Shows the tray icon with Quillbox's menu.
    virtual HandleOrFailure build_tray(const config::Icon& icon, TrayHandlers handlers) = 0;
    // Registers Ctrl+Space. Fails when another program holds it, where the system can tell.
    virtual HandleOrFailure register_hotkey(HotkeyHandlers handlers) = 0;
    // Runs the event loop on the calling thread; `on_ready` runs once, before any user input.
    // Returns the process's exit status.
    virtual int run(std::function<void()> on_ready) = 0;
};

}  // namespace quillbox::platform
