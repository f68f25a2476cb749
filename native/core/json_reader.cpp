#include "core/json_reader.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace quillbox::core {

std::string position_suffix(std::string_view text, std::size_t offset) {
    offset = std::min(offset, text.size());
    const std::string_view before = text.substr(0, offset);
    const auto line = 1 + std::count(before.begin(), before.end(), '\n');
    const auto last_break = before.rfind('\n');
    const std::size_t line_start = last_break == std::string_view::npos ? 0 : last_break + 1;
    return " at line " + std::to_string(line) + " column " + std::to_string(offset - line_start + 1);
}

std::string library_message(const nlohmann::json::exception& ex) {
    std::string_view what = ex.what();
    // "[json.exception.parse_error.101] parse error at line 1, column 2: <description>"
    if (what.starts_with("[json.exception.")) {
        if (const auto tag_end = what.find("] "); tag_end != std::string_view::npos) what.remove_prefix(tag_end + 2);
    }
    if (what.starts_with("parse error")) {
        if (const auto colon = what.find(": "); colon != std::string_view::npos) what.remove_prefix(colon + 2);
    }
    return std::string(what);
}

bool TextSax::parse_error(std::size_t chars_read, const std::string& /*last_token*/,
                          const nlohmann::json::exception& ex) {
    // The lexer counts the end of the input as one more character read.
    error_ = library_message(ex) + position_suffix(text_, chars_read == 0 ? 0 : chars_read - 1);
    return false;
}

bool TextSax::fail_at_token(std::string message, bool number_token) {
    auto consumed = static_cast<std::size_t>(cursor_.next - text_.data());
    if (number_token && !cursor_.reached_end && consumed > 0) --consumed;
    error_ = std::move(message) + position_suffix(text_, consumed == 0 ? 0 : consumed - 1);
    return false;
}

namespace {

// Builds the document like nlohmann's own DOM parser, and stops at the first repeated key.
class StrictDomSax : public TextSax {
public:
    using json = nlohmann::json;
    using TextSax::TextSax;

    std::expected<json, std::string> parse() {
        if (run(*this)) return std::move(root_);
        return std::unexpected(error());
    }

    bool null() { return put(json(nullptr)); }
    bool boolean(bool value) { return put(json(value)); }
    bool number_integer(json::number_integer_t value) { return put(json(value)); }
    bool number_unsigned(json::number_unsigned_t value) { return put(json(value)); }
    bool number_float(json::number_float_t value, const std::string& /*text*/) { return put(json(value)); }
    bool string(std::string& value) { return put(json(std::move(value))); }
    bool binary(json::binary_t& value) { return put(json::binary(std::move(value))); }

    bool start_object(std::size_t /*size*/) { return open(json::object()); }
    bool start_array(std::size_t /*size*/) { return open(json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(std::string& name) {
        auto& members = open_.back()->get_ref<json::object_t&>();
        if (members.contains(name)) return fail_at_token("duplicate key \"" + name + "\"");
        key_ = std::move(name);
        return true;
    }

private:
    json* place(json&& value) {
        if (open_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        json& parent = *open_.back();
        if (parent.is_array()) {
            auto& items = parent.get_ref<json::array_t&>();
            items.push_back(std::move(value));
            return &items.back();
        }
        auto& members = parent.get_ref<json::object_t&>();
        return &members.emplace(std::move(key_), std::move(value)).first->second;
    }
    bool put(json&& value) {
        place(std::move(value));
        return true;
    }
    bool open(json&& container) {
        open_.push_back(place(std::move(container)));
        return true;
    }
    bool close() {
        open_.pop_back();
        return true;
    }

    json root_;
    std::vector<json*> open_;  // innermost last; a container's address is stable while it is open
    std::string key_;
};

}  // namespace

std::expected<nlohmann::json, std::string> parse_bridge_json(std::string_view text) {
    try {
        StrictDomSax sax(text);
        return sax.parse();
    } catch (const std::exception& ex) {
        return std::unexpected(std::string(ex.what()));
    }
}

}  // namespace quillbox::core
