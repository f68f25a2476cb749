#pragma once
// A notification-area balloon for a message that must be seen before the program ends: a program
// of the Windows subsystem has no visible standard error.
#include <string_view>

namespace quillbox::win32 {

// Shows `body` under `title` with an icon of its own until the balloon goes away (ten seconds at
// most), then removes it.
void show_balloon(std::string_view title, std::string_view body);

}  // namespace quillbox::win32
