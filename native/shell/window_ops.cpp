#include "shell/window_ops.hpp"

namespace quillbox::shell {

// The callers (tray, hotkey) have no one to report to, so step errors are dropped on purpose.

void show_manager(platform::Application& app, const platform::Activation& activation) {
    platform::Window* window = app.find_window(main_window_label);
    if (window == nullptr) return;
    (void)window->show();
    (void)window->unminimize();
    (void)window->set_focus(activation);
}

void toggle_quick(platform::Application& app, const platform::Activation& activation) {
    platform::Window* window = app.find_window(quick_window_label);
    if (window == nullptr) return;
    const auto visible = window->is_visible();
    if (visible.has_value() && *visible) {
        (void)window->hide();
        return;
    }
    (void)window->show();
    (void)window->set_focus(activation);
}

}  // namespace quillbox::shell
