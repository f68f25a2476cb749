#pragma once
#include <string_view>

namespace quillbox::core {

// Well-formed UTF-8 as Unicode defines it: shortest forms only, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

}  // namespace quillbox::core
