#pragma once
// Quillbox's setup hook: runs once on the UI thread, right after both windows exist.
#include <memory>

#include "config/configuration.hpp"
#include "platform/gtk/gtk_backend.hpp"
#include "platform/gtk/hotkey_x11.hpp"
#include "platform/gtk/tray.hpp"
#include "platform/window.hpp"

namespace quillbox::app {

class SetupHook {
public:
    // Builds the tray icon with its menu, then registers Ctrl+Space. Each step runs only when the
    // one before succeeded; the first failure ends the hook with its cause.
    platform::Status run(gtk::GtkBackend& backend, const config::Configuration& config);

private:
    platform::Status build_tray(gtk::GtkBackend& backend, const config::Configuration& config);
    platform::Status register_hotkey(gtk::GtkBackend& backend, const config::Configuration& config);

    // The tray icon and the hotkey registration, kept here, live as long as the program.
    std::unique_ptr<gtk::Tray> tray_;
    std::unique_ptr<gtk::X11Hotkey> hotkey_;
};

}  // namespace quillbox::app
