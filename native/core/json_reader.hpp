#pragma once
// Strict JSON reading on nlohmann's SAX parser. Faults found by a handler (a duplicated key, a wrong
// type) carry the same " en la línea N, columna M" suffix as the parser's own syntax errors, because the
// parser reads through an iterator that records how far the lexer has got.
#include <cstddef>
#include <expected>
#include <iterator>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quillbox::core {

// Shared by every copy of CountingIterator the parser makes.
struct ReadCursor {
    const char* next = nullptr;  // one past the last byte handed to the lexer
    bool reached_end = false;    // the lexer has been told the input is over
};

class CountingIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    CountingIterator() = default;
    CountingIterator(const char* at, ReadCursor* cursor) : at_(at), cursor_(cursor) {}

    reference operator*() const { return *at_; }
    CountingIterator& operator++() {
        cursor_->next = ++at_;
        return *this;
    }
    CountingIterator operator++(int) {
        CountingIterator before = *this;
        ++*this;
        return before;
    }
    // The parser compares against the end before every byte it takes.
    bool operator==(const CountingIterator& other) const {
        const bool same = at_ == other.at_;
        if (same) cursor_->reached_end = true;
        return same;
    }

private:
    const char* at_ = nullptr;
    ReadCursor* cursor_ = nullptr;
};

// " en la línea N, columna M" for the byte at offset; text.size() stands for the end of the input.
// Lines count from 1, columns count bytes from 1.
std::string position_suffix(std::string_view text, std::size_t offset);

// The library's description of a fault in Spanish, without its "[json.exception...]" tag and its own
// position.
std::string library_message(const nlohmann::json::exception& ex);

// The library's English description (tag and position already gone) in Spanish; a description of a
// shape Quillbox does not know is returned unchanged.
std::string spanish_library_text(std::string_view english);

// A value's type as the error texts name it: "un texto", "una lista", ...
std::string json_type_text(nlohmann::json::value_t type);

// Base of the SAX handlers: runs the parser over a text and places faults in it.
class TextSax {
public:
    explicit TextSax(std::string_view text) : text_(text), cursor_{text.data(), false} {}
    TextSax(const TextSax&) = delete;
    TextSax& operator=(const TextSax&) = delete;

    // nlohmann's own syntax errors end up here.
    bool parse_error(std::size_t chars_read, const std::string& last_token, const nlohmann::json::exception& ex);

    const std::string& error() const { return error_; }

protected:
    // Strict: the document must be followed by nothing but whitespace.
    template <class Handler>
    bool run(Handler& handler) {
        const char* begin = text_.data();
        if (!nlohmann::json::sax_parse(CountingIterator(begin, &cursor_),
                                       CountingIterator(begin + text_.size(), &cursor_), &handler,
                                       nlohmann::json::input_format_t::json, true, false)) {
            return false;
        }
        return reached_true_end();
    }

    // The lexer takes a NUL byte for the end of the input, so a document followed by a NUL and
    // anything at all would pass; anything left after the document is a fault.
    bool reached_true_end();

    // Fails the parse with message placed at the last byte of the token just reported.
    // A number is reported only after the lexer has looked at the byte that follows it.
    bool fail_at_token(std::string message, bool number_token = false);

private:
    std::string_view text_;
    ReadCursor cursor_;
    std::string error_;
};

// Parses any JSON text, refusing a key that appears twice in one object at any depth.
// Errors carry the position suffix.
std::expected<nlohmann::json, std::string> parse_bridge_json(std::string_view text);

}  // namespace quillbox::core
