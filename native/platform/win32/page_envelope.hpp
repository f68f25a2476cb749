#pragma once
// How bridge texts travel over WebView2's string messages. A request carries the page's id as
// its first key, {"id":7,"op":…,"args":…}; the reply goes back as {"id":7,"reply":REPLY} with the
// shell's reply text spliced in unchanged; events go as they are, {"event":…,"payload":…}.
#include <optional>
#include <string>
#include <string_view>

namespace quillbox::win32 {

struct PageRequest {
    std::string id;       // decimal digits, as the page wrote them
    std::string message;  // the bridge message without the id: {"op":…,"args":…}
};

// Nothing for a text that does not begin with {"id":DIGITS, — the page always sends one.
inline std::optional<PageRequest> open_envelope(std::string_view text) {
    constexpr std::string_view head = "{\"id\":";
    if (!text.starts_with(head)) return std::nullopt;
    text.remove_prefix(head.size());
    const auto digits = text.find_first_not_of("0123456789");
    if (digits == 0 || digits == std::string_view::npos || digits > 15 || text[digits] != ',') return std::nullopt;
    PageRequest request{std::string(text.substr(0, digits)), "{"};
    request.message.append(text.substr(digits + 1));
    return request;
}

inline std::string reply_envelope(std::string_view id, std::string_view reply) {
    std::string text = "{\"id\":";
    text.append(id).append(",\"reply\":").append(reply).append("}");
    return text;
}

}  // namespace quillbox::win32
