#pragma once
// Quillbox's own window operations, used by the tray and the hotkey.
#include "platform/window.hpp"

namespace quillbox::shell {

inline constexpr std::string_view main_window_label = "main";
inline constexpr std::string_view quick_window_label = "quick";

// Brings the manager window back: show, unminimize, focus. A failed step is dropped and the
// next one runs all the same; nothing happens once `main` has been closed. True when the manager
// still exists and showing it succeeded.
bool show_manager(platform::Application& app, const platform::Activation& activation);

// Hides `quick` when it is visible; otherwise shows and focuses it (also when asking failed).
// False only once `quick` has been closed.
bool toggle_quick(platform::Application& app, const platform::Activation& activation);

}  // namespace quillbox::shell
