/*
 * Turns the constant menu table into the content a tray backend shows, and turns the ids and icon
 * events that come back into window operations, an app event or an exit. It keeps no state: the
 * expansion flag belongs to the caller.
 */
#include "shell/tray_menu.hpp"

#include "shell/window_ops.hpp"

namespace quillbox::shell {

platform::TrayContent tray_content(const config::Icon& icon) {
    platform::TrayContent content{std::string(tray_icon_id), std::string(tray_tooltip), icon, {}};
    for (const TrayMenuEntry& entry : tray_menu_entries) {
        content.entries.push_back({entry.separator ? platform::TrayEntryKind::separator : platform::TrayEntryKind::action,
                                   std::string(entry.id), std::string(entry.text)});
    }
    return content;
}

// The ids compared here must match those in tray_menu_entries, or an entry silently stops working.
// A separator's empty id matches no branch.
void handle_menu_item(std::string_view id, platform::Application& app, EventSink& events,
                      std::atomic<bool>& expansion, const platform::Activation& activation) {
    if (id == "toggle") {
        // Only the UI thread writes the flag, so read-then-store needs nothing stronger.
        expansion.store(!expansion.load(std::memory_order_relaxed), std::memory_order_relaxed);
    } else if (id == "open") {
        show_manager(app, activation);
    } else if (id == "quick") {
        toggle_quick(app, activation);
    } else if (id == "about") {
        // The manager comes up first so the About dialog opens in a visible window.
        show_manager(app, activation);
        (void)events.emit(show_about_event, nullptr);
    } else if (id == "quit") {
        app.request_exit(0);
    }
}

void handle_icon_event(const platform::TrayIconEvent& event, platform::Application& app,
                       const platform::Activation& activation) {
    // Requiring the release keeps a press and its release from raising the manager twice.
    if (event.kind == platform::TrayIconEventKind::click && event.button == platform::MouseButton::left &&
        event.released) {
        show_manager(app, activation);
    }
}

}  // namespace quillbox::shell
