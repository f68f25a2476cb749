#pragma once
// The page bridge as the backend carries it: a way into each page and the system's opener
// (PageHost, which the backend offers), and the shell's end that every page message goes to
// (PageMessages, which the shell hands the backend).
#include <string>
#include <string_view>

#include "platform/window.hpp"

namespace quillbox::platform {

class PageHost {
public:
    virtual ~PageHost() = default;
    // Hands a bridge event text to the page of the window with this label.
    virtual Outcome send_to_page(std::string_view window_label, std::string_view text) = 0;
    // Opens the address with the system's default handler for its scheme; no scope check here.
    virtual Outcome open_url(std::string_view url) = 0;
};

// Who sent a message: the window hosting the page, and the page's current address.
struct PageRef {
    std::string_view window_label;
    std::string_view page_uri;
};

class PageMessages {
public:
    virtual ~PageMessages() = default;
    // Serves one message to its end and returns the reply text.
    virtual std::string handle_message(const PageRef& page, std::string_view text) = 0;
    // The window gained or lost the keyboard focus.
    virtual void focus_changed(std::string_view window_label, bool focused) = 0;
    // The window's page was replaced or destroyed.
    virtual void forget_page(std::string_view window_label) = 0;
};

}  // namespace quillbox::platform
