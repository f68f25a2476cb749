#pragma once
// Bounds on what another program on the session bus hands Quillbox, checked before anything is
// done with it. A session bus carries messages of up to a gigabyte, and the handlers run on the
// UI thread: without a bound one call could stall the windows for seconds or end the program.
#include <algorithm>
#include <cstddef>
#include <string_view>

namespace quillbox::gtk::bus_limits {

// A startup-notification id or an activation token: launchers make them a few dozen bytes long.
inline constexpr std::size_t launch_id_bytes = 512;
// Entries of a launch's platform data (a launcher sends two or three).
inline constexpr std::size_t platform_data_entries = 32;
// An action, property or event name, or a shortcut's description.
inline constexpr std::size_t name_bytes = 256;
// Items of a list in one call (menu ids, property names, bound shortcuts): the menu has eight
// items with its root, and Quillbox binds one shortcut.
inline constexpr std::size_t list_items = 64;
// Events in one menu EventGroup call: a host sends one or two.
inline constexpr std::size_t menu_group_events = 16;

// Printable ASCII without spaces, as launchers make them; anything else is not an id of theirs.
inline bool usable_launch_id(std::string_view id) {
    return !id.empty() && id.size() <= launch_id_bytes &&
           std::all_of(id.begin(), id.end(), [](char c) { return c > ' ' && c < '\x7f'; });
}

}  // namespace quillbox::gtk::bus_limits
