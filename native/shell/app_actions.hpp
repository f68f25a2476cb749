#pragma once
// The actions the desktop can ask a running Quillbox for: its menu entry's actions, a key bound to
// `gapplication action com.harrowlake.quillbox quick-search`, and a second start of the program.
#include <array>
#include <memory>
#include <string_view>

#include "platform/backend.hpp"
#include "shell/repeat_gate.hpp"
#include "shell/window_ops.hpp"

namespace quillbox::shell {

struct AppAction {
    std::string_view name;
    // False when it could not do what it names: its window is gone.
    bool (*run)(platform::Application& app, const platform::Activation& activation);
};

inline constexpr std::array<AppAction, 2> app_actions{{
    {"show-manager", show_manager},
    {"quick-search", toggle_quick},
}};

// What a plain activation and a second start ask for: the user wants to see Quillbox.
inline constexpr std::string_view activate_action = "show-manager";

// The table as the backend exports it, each action run on `app`; repeats that come in a burst
// run once (repeat_gate.hpp).
inline platform::DesktopActions desktop_actions(platform::Application& app) {
    platform::DesktopActions exported;
    exported.activate_action = std::string(activate_action);
    auto gate = std::make_shared<RepeatGate>();
    for (const AppAction& action : app_actions) {
        exported.actions.push_back(
            {std::string(action.name), [&app, gate, name = action.name, run = action.run](const platform::Activation& activation) {
                 return gate->activate(name, RepeatGate::Clock::now(), [&] { return run(app, activation); });
             }});
    }
    return exported;
}

}  // namespace quillbox::shell
