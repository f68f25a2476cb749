#pragma once
// Where Quillbox's own pages come from: the shell serves them on its own URI scheme.
#include <string_view>

namespace quillbox::config {

inline constexpr std::string_view page_scheme = "quillbox";
inline constexpr std::string_view page_host = "localhost";
inline constexpr std::string_view page_origin = "quillbox://localhost";

// Where a page posts its bridge calls on Linux, each numbered in this header (1, 2, … per page),
// so that the shell serves them in the order the page made them.
inline constexpr std::string_view bridge_path = "/bridge";
inline constexpr std::string_view bridge_call_header = "Quillbox-Call";

}  // namespace quillbox::config
