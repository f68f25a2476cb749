#pragma once
// How each backend's transport frames a page's bridge message, read in one portable place: the
// POST to the bridge path (WebKitGTK), and the string message with its id (WebView2). What comes
// out is a PageCall's number and text; the shell never sees a transport's framing.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quillbox::platform {

// A bridge call posted to the page origin's bridge path, as the web view reports it (each text
// null when absent). Only a POST with a call number, made by one of our own pages (the document
// that sent it, which a page's script cannot name otherwise, and the page its web view shows) is
// one; the result is that number. WebKit sends no Origin header to its own schemes; one that is
// there must be ours.
struct PostedCall {
    const char* method;
    const char* origin;       // the request's Origin header
    const char* referrer;     // the request's Referer header: the sending document
    const char* page_uri;     // the address of the page the sending web view shows
    const char* call_number;  // config::bridge_call_header
};
std::expected<std::uint64_t, std::string> check_posted_call(const PostedCall& call);

// A bridge text over WebView2's string messages. A request carries the page's id as its first key,
// {"id":7,"op":…,"args":…}; the reply goes back as {"id":7,"reply":REPLY} with the shell's reply
// text spliced in unchanged; events go as they are, {"event":…,"payload":…}.
struct EnvelopedCall {
    std::string id;       // decimal digits, as the page wrote them
    std::string message;  // the bridge message without the id: {"op":…,"args":…}
};

// Nothing for a text that does not begin with {"id":DIGITS, — the page always sends one.
std::optional<EnvelopedCall> open_envelope(std::string_view text);
std::string reply_envelope(std::string_view id, std::string_view reply);

}  // namespace quillbox::platform
