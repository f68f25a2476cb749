#pragma once
// Where Quillbox's own pages come from: the shell serves them on its own URI scheme.
#include <string_view>

namespace quillbox::config {

inline constexpr std::string_view page_scheme = "quillbox";
inline constexpr std::string_view page_host = "localhost";
inline constexpr std::string_view page_origin = "quillbox://localhost";

}  // namespace quillbox::config
