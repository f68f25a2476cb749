#include "shell/window_ops.hpp"

namespace quillbox::shell {

// The callers (tray, hotkey) have no one to report to, so step errors are dropped on purpose.

bool show_manager(platform::Application& app, const platform::Activation& activation) {
    platform::Window* window = app.find_window(main_window_label);
    if (window == nullptr) return false;
    const bool shown = window->show().has_value();
    (void)window->unminimize();
    (void)window->set_focus(activation);
    return shown;
}

bool toggle_quick(platform::Application& app, const platform::Activation& activation) {
    platform::Window* window = app.find_window(quick_window_label);
    if (window == nullptr) return false;
    const auto visible = window->is_visible();
    if (visible.has_value() && *visible) {
        (void)window->hide();
        return true;
    }
    (void)window->show();
    (void)window->set_focus(activation);
    return true;
}

}  // namespace quillbox::shell
