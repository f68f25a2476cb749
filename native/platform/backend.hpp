#pragma once
// The one seam between Quillbox's portable code and a windowing backend: claiming the session's
// single instance, building the application, its windows, the tray icon and the hotkey, carrying
// the page bridge, and running the event loop. It runs one way: the backend knows nothing of the
// shell; what it shows and runs comes in here as data and handlers.
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/configuration.hpp"
#include "config/icon.hpp"
#include "platform/page_host.hpp"
#include "platform/window.hpp"

namespace quillbox::platform {

enum class MouseButton { left, middle, right };
enum class TrayIconEventKind { click, double_click };

struct TrayIconEvent {
    TrayIconEventKind kind = TrayIconEventKind::click;
    MouseButton button = MouseButton::left;
    bool released = true;  // for click only
};

enum class TrayEntryKind { action, separator };

struct TrayEntry {
    TrayEntryKind kind = TrayEntryKind::action;
    std::string id;     // what menu_item_chosen gets; empty for a separator
    std::string label;  // shown as it is (no mnemonics); empty for a separator
};

// What the tray icon shows.
struct TrayContent {
    std::string id;       // the icon's name for the desktop
    std::string tooltip;
    config::Icon icon;    // the smallest picture; larger ones are rendered from the same artwork
    std::vector<TrayEntry> entries;  // the menu, top to bottom
};

// Called on the UI thread. The activation is the click's own when the system gave one.
struct TrayHandlers {
    std::function<void(const TrayIconEvent& event, const Activation& activation)> icon_event;
    std::function<void(std::string_view item_id, const Activation& activation)> menu_item_chosen;
};

// What a desktop's global-shortcuts service made of the request for Ctrl+Space.
enum class BindingOutcome {
    bound,    // `trigger` is what the desktop says the key is ("" when it says nothing)
    no_key,   // the desktop kept the shortcut without a key: the one asked for is someone else's
              // (`detail` names who has it, when the desktop says)
    refused,  // the user said no, or left the shortcut unbound
    failed,   // the service could not do it; `detail` says why
};

struct PortalBinding {
    BindingOutcome outcome = BindingOutcome::bound;
    std::string trigger;
    std::string detail;
};

// The global shortcut asked for, as a desktop's shortcuts service lists it.
struct ShortcutRequest {
    std::string id;
    std::string description;        // what the user reads in the desktop's settings
    std::string preferred_trigger;  // as the freedesktop shortcuts standard writes triggers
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

// What register_hotkey fails with when another program already holds Ctrl+Space, on every system
// that can tell.
inline constexpr std::string_view hotkey_taken_text =
    "Ctrl+Espacio ya lo usa otro programa (u otra copia de Quillbox); no se pudo registrar el atajo";

// The tray icon or the hotkey registration: it lasts as long as its handle.
class Handle {
public:
    virtual ~Handle() = default;
};
using HandleOrFailure = std::expected<std::unique_ptr<Handle>, std::string>;

// An action the desktop may ask of the running Quillbox: its menu entry's actions, a key bound to
// it, a second start.
struct DesktopAction {
    std::string name;
    // Runs on the UI thread; false when it could not do what it names (its window is gone).
    std::function<bool(const Activation& activation)> run;
};

struct DesktopActions {
    std::vector<DesktopAction> actions;
    std::string activate_action;  // what a plain activation and a second start ask for
};

// What claiming the session's single instance came to.
struct InstanceClaim {
    enum class Role {
        first,     // this start is the session's Quillbox (also when the system offers no way to tell)
        answered,  // another copy runs and took this start's activation
        silent,    // another copy holds the instance but did not answer; `detail` says why
        failed,    // the claim itself could not be made; `detail` says why
    };
    Role role = Role::first;
    bool action_done = false;  // answered: the running copy did the action (its window still existed)
    std::string detail;
    bool starting = false;  // answered: the running copy is still starting, and does the action once started
};

class Backend : public Application, public PageHost {
public:
    // Claims this session's single instance before anything is shown, exporting `actions` for the
    // desktop. When another copy holds it, hands that copy the activate action with this start's
    // own activation (startup id, token) and says what came of it.
    virtual InstanceClaim claim_instance(DesktopActions actions) = 0;
    // Runs an exported action by name as if the desktop had asked; false when there is none.
    virtual bool run_desktop_action(std::string_view name, const Activation& activation) = 0;
    // Every page message and focus change goes to `messages` from now on (nowhere while null).
    virtual void set_page_messages(PageMessages* messages) = 0;
    // How pages are served and what happens when their process ends; before init().
    virtual void set_page_service(PageService service) = 0;
    // Builds the application: connects to the display, prepares the web views' shared state.
    virtual Outcome init() = 0;
    // Creates the window with its web view and starts loading its page; shows and focuses it
    // when the definition says so.
    virtual Outcome create_window(const config::WindowDefinition& definition) = 0;
    // Shows the tray icon with its menu.
    virtual HandleOrFailure build_tray(TrayContent content, TrayHandlers handlers) = 0;
    // Registers Ctrl+Space. Fails when another program holds it, where the system can tell.
    virtual HandleOrFailure register_hotkey(const ShortcutRequest& shortcut, HotkeyHandlers handlers) = 0;
    // Tells the user `body` under `summary` through the desktop's notifications; nothing when the
    // desktop has none. Returns once the desktop took it (or briefly after, at most): a start-up
    // failure is told just before the process ends.
    virtual void notify(std::string_view summary, std::string_view body) = 0;
    // Runs the event loop on the calling thread; `on_ready` runs once, before any user input.
    // Returns the process's exit status.
    virtual int run(std::function<void()> on_ready) = 0;
};

}  // namespace quillbox::platform
