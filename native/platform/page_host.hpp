#pragma once
// The page bridge as the backend carries it: a way into each page and the system's opener
// (PageHost, which the backend offers), the shell's end that every page message goes to
// (PageMessages), and how pages are served and recovered (PageService), which the shell hands the
// backend.
#include <expected>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/window.hpp"

namespace quillbox::platform {

class PageHost {
public:
    virtual ~PageHost() = default;
    // Hands a bridge event text to the page of the window with this label.
    virtual Outcome send_to_page(std::string_view window_label, std::string_view text) = 0;
    // Opens the address with the system's default handler for its scheme; no scope check here.
    virtual Outcome open_url(std::string_view url) = 0;
    // Loads the window's page again (after its web process ended).
    virtual Outcome reload_page(std::string_view window_label) = 0;
};

// One answer for a request to Quillbox's own origin.
struct PageResponse {
    std::string key;           // the page file that answers, "/index.html" for unknown paths
    std::string content_type;  // a bare MIME type: every page file is UTF-8 and says so itself
    std::string body;          // the plain bytes
    // Value of the "Content-Security-Policy" header; only the page document carries one.
    std::optional<std::string> content_security_policy;
};

struct PageService {
    // Answers a request by its path ("/index.html", "/assets/…"); fails only on a broken table.
    std::function<std::expected<PageResponse, std::string>(std::string_view path)> serve;
    // The web process behind these windows' pages ended (the pages that reported it together);
    // `cause` is the backend's words for how. The shell decides whether to reload them.
    std::function<void(const std::vector<std::string>& window_labels, std::string_view cause)> process_ended;
    // Replies for messages no shell takes: before the shell listens, and a message that is no text.
    std::string not_listening_reply;
    std::string not_text_reply;
    // The largest message a page may post, and the reply to one above it, which is not read.
    std::uint64_t max_message_bytes = 0;
    std::string too_large_reply;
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
    // Takes the reply text of one message; called once, from any thread.
    using Answer = std::function<void(std::string reply)>;
    // Serves one message and gives its reply to `answer`, maybe later and from another thread.
    // `text` stays valid as long as `keep` is held.
    virtual void serve_message(const PageRef& page, std::string_view text, std::shared_ptr<const void> keep,
                               Answer answer) {
        static_cast<void>(keep);
        answer(handle_message(page, text));
    }
    // Serves a call that came by a channel that may deliver a page's calls out of order: `number`
    // is its place among the calls of the window's current page (1, 2, …). It is served, as
    // serve_message would, once every call numbered before it has been.
    virtual void serve_numbered(const PageRef& page, std::uint64_t number, std::string_view text,
                                std::shared_ptr<const void> keep, Answer answer) = 0;
    // The window gained or lost the keyboard focus.
    virtual void focus_changed(std::string_view window_label, bool focused) = 0;
    // The window was asked to show itself.
    virtual void window_shown(std::string_view window_label) { static_cast<void>(window_label); }
    // The window's page was replaced or destroyed.
    virtual void forget_page(std::string_view window_label) = 0;
};

}  // namespace quillbox::platform
