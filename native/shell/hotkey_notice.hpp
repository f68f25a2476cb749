#pragma once
// The lines the user hears when Ctrl+Space is not quite what was asked: a desktop that bound it
// to another key or not at all (the user's choice: none of these ends the program), or an X grab
// that hears X programs only.
#include <optional>
#include <string>
#include <string_view>

#include "platform/backend.hpp"

namespace quillbox::shell {

inline constexpr std::string_view quick_shortcut_id = "quick-search";
inline constexpr std::string_view quick_shortcut_description = "Búsqueda rápida";
// Written as the freedesktop shortcuts standard writes triggers.
inline constexpr std::string_view quick_shortcut_trigger = "CTRL+space";

// Ctrl+Space as the backend asks the desktop for it.
platform::ShortcutRequest quick_shortcut();

// Whether a desktop's human-readable trigger ("Ctrl+Space", "<Control>space", "Ctrl+Espacio", …)
// is Control with Space and nothing else.
bool names_ctrl_space(std::string_view trigger_description);

// The line for standard error, or nothing when Ctrl+Space is bound as asked.
std::optional<std::string> binding_notice(const platform::PortalBinding& binding);

std::string x_programs_only_notice();

}  // namespace quillbox::shell
