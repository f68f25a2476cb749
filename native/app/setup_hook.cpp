#include "app/setup_hook.hpp"

#include "shell/window_ops.hpp"

namespace quillbox::app {

platform::Status SetupHook::run(gtk::GtkBackend& backend, const config::Configuration& config) {
    if (auto tray = build_tray(backend, config); !tray) return tray;
    return register_hotkey(backend, config);
}

platform::Status SetupHook::build_tray(gtk::GtkBackend& backend, const config::Configuration& config) {
    auto tray = gtk::Tray::build(backend, config.default_window_icon);
    if (!tray) return std::unexpected(tray.error());
    tray_ = std::move(*tray);
    return {};
}

platform::Status SetupHook::register_hotkey(gtk::GtkBackend& backend, const config::Configuration&) {
    // The key event's own time lets quick come in front of the program the user was typing in.
    auto hotkey = gtk::X11Hotkey::grab(gdk_display_get_default(),
                                       [&backend](std::uint32_t time) { shell::toggle_quick(backend, time); });
    if (!hotkey) return std::unexpected(hotkey.error());
    hotkey_ = std::move(*hotkey);
    return {};
}

}  // namespace quillbox::app
