#pragma once
// What the bridge router needs from the backend: a way into each page, and the system's opener.
#include <string_view>

#include "platform/window.hpp"

namespace quillbox::platform {

class PageHost {
public:
    virtual ~PageHost() = default;
    // Hands a bridge event text to the page of the window with this label.
    virtual Status send_to_page(std::string_view window_label, std::string_view text) = 0;
    // Opens the address with the system's default handler for its scheme; no scope check here.
    virtual Status open_url(std::string_view url) = 0;
};

}  // namespace quillbox::platform
