/*
 * Works on the framing as plain text and keeps no state: a posted call is judged by its request's
 * fields and yields just a number, while an enveloped one is split by prefix, without a JSON
 * parser. The id open_envelope cuts out is what reply_envelope writes back.
 */
#include "platform/page_transport.hpp"

#include <charconv>

#include "config/grants.hpp"
#include "config/origin.hpp"

namespace quillbox::platform {

std::expected<std::uint64_t, std::string> check_posted_call(const PostedCall& call) {
    // A string_view can't be built from null, so an absent field reads as empty.
    const auto text = [](const char* value) { return std::string_view(value != nullptr ? value : ""); };
    if (text(call.method) != "POST") return std::unexpected(std::string("el puente solo atiende POST"));
    const bool own_origin = call.origin == nullptr || text(call.origin) == config::page_origin;
    if (!own_origin || !config::is_own_page(text(call.referrer)) || !config::is_own_page(text(call.page_uri))) {
        return std::unexpected(std::string("solo las páginas de Quillbox llaman al puente"));
    }
    const std::string_view number = text(call.call_number);
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    // from_chars stops at the first non-digit, so "7x" is caught by the end check; zero is refused
    // because PageCall keeps it for transports that order calls themselves.
    if (number.empty() || error != std::errc() || end != number.data() + number.size() || value == 0) {
        return std::unexpected(std::string("llamada al puente sin número"));
    }
    return value;
}

std::optional<EnvelopedCall> open_envelope(std::string_view text) {
    constexpr std::string_view head = "{\"id\":";
    if (!text.starts_with(head)) return std::nullopt;
    text.remove_prefix(head.size());
    const auto digits = text.find_first_not_of("0123456789");
    // At most 15 digits, and a comma must follow: {"id":7} alone is refused.
    if (digits == 0 || digits == std::string_view::npos || digits > 15 || text[digits] != ',') return std::nullopt;
    // The opening brace is put back: {"id":7,"op":1} gives "7" and {"op":1}.
    EnvelopedCall call{std::string(text.substr(0, digits)), "{"};
    call.message.append(text.substr(digits + 1));
    return call;
}

// Nothing is escaped, so both arguments must already be valid JSON.
std::string reply_envelope(std::string_view id, std::string_view reply) {
    std::string text = "{\"id\":";
    text.append(id).append(",\"reply\":").append(reply).append("}");
    return text;
}

}  // namespace quillbox::platform
