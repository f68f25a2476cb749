#include "app/setup_hook.hpp"

namespace quillbox::app {

platform::Status SetupHook::run(gtk::GtkShell& shell, const config::Configuration& config) {
    if (auto tray = build_tray(shell, config); !tray) return tray;
    return register_hotkey(shell, config);
}

// Extension point: the tray icon and its menu are not built yet; the program has no tray icon.
platform::Status SetupHook::build_tray(gtk::GtkShell&, const config::Configuration&) { return {}; }

// Extension point: Ctrl+Space is not registered yet; the program has no hotkey.
platform::Status SetupHook::register_hotkey(gtk::GtkShell&, const config::Configuration&) { return {}; }

}  // namespace quillbox::app
