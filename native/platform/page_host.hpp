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
    // Runs the task on the UI thread at a later turn of its loop, after every task posted before
    // it; callable from any thread. Tasks posted once the loop has ended never run.
    virtual void post_to_ui(std::function<void()> task) = 0;
};

// One answer for a request to Quillbox's own origin.
struct PageResponse {
    std::string key;           // the page file that answers, "/index.html" for unknown paths
    std::string content_type;  // a bare MIME type: every page file is UTF-8 and says so itself
    std::string body;          // the plain bytes
    // Value of the "Content-Security-Policy" header; only the page document carries one.
    std::optional<std::string> content_security_policy;
};

// How a page's web process ended, as a backend can tell; the shell words it.
enum class PageProcessEnd {
    crashed,           // or ended for a reason the engine does not say
    out_of_memory,     // the engine ended it for going over its memory limit
    ended_on_request,  // something asked the engine to end it
    unresponsive,      // it stopped answering
    browser_ended,     // the engine's own browser process ended, and the page's with it
};

struct PageService {
    // Answers a request by its path ("/index.html", "/assets/…"); fails only on a broken table.
    std::function<std::expected<PageResponse, std::string>(std::string_view path)> serve;
    // The web process behind these windows' pages ended (the pages that reported it together), and
    // how. The shell decides whether to reload them.
    std::function<void(const std::vector<std::string>& window_labels, PageProcessEnd how)> process_ended;
    // The web engine cannot go on (a web process that could not start at all, WebKit's fatal
    // error): the shell says why in its own words and ends the program, with `message` the
    // engine's. Where it returns, the backend ends the program all the same.
    std::function<void(std::string_view message)> engine_failed;
    // The reply for a message while no shell listens.
    std::string not_listening_reply;
    // The largest message a page may post: a transport reads no further (PageCall::too_large).
    std::uint64_t max_message_bytes = 0;
};

// Who sent a message: the window hosting the page, and the page's current address.
struct PageRef {
    std::string_view window_label;
    std::string_view page_uri;
};

// One message from a page, as its transport delivered it.
struct PageCall {
    std::string window_label;  // the window hosting the page
    std::string page_uri;      // the page's address when the message came
    // Its place among the calls of the window's current page (1, 2, …), for a transport that may
    // deliver them out of order; 0 where the transport keeps their order itself.
    std::uint64_t number = 0;
    std::string_view text;  // valid as long as `keep` is held
    std::shared_ptr<const void> keep;
    // The message was longer than PageService::max_message_bytes and was not read: `text` is empty.
    bool too_large = false;
    // Takes the reply text; called once, on the UI thread.
    std::function<void(std::string reply)> answer;

    PageRef page() const { return {window_label, page_uri}; }
};

class PageMessages {
public:
    virtual ~PageMessages() = default;
    // The one way in for a page's message; on the UI thread. The reply comes later, never while
    // this runs: those of the page's calls that touch the store in their order, those of its other
    // calls in theirs.
    virtual void receive(PageCall call) = 0;
    // The window gained or lost the keyboard focus.
    virtual void focus_changed(std::string_view window_label, bool focused) = 0;
    // The window was asked to show itself.
    virtual void window_shown(std::string_view window_label) { static_cast<void>(window_label); }
    // The window's page was replaced or destroyed.
    virtual void forget_page(std::string_view window_label) = 0;
};

}  // namespace quillbox::platform
