/*
 * Turns JSON text into a SnippetStore with simdjson, either from a save message or from a store
 * document. Both paths parse the text, locate the snippets array, check the whole document for
 * repeated keys and only then fill the snippets, giving nullopt at the first mismatch. Parsed
 * elements and their string views point into the parser's buffers, so the store must be complete
 * before those buffers are released or reused.
 */
#include "core/fast_reader.hpp"

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <simdjson.h>

namespace quillbox::core {
namespace {

namespace dom = simdjson::dom;

bool keys_unique(dom::object object, std::vector<std::string_view>& keys) {
    keys.clear();
    for (const dom::key_value_pair field : object) keys.push_back(field.key);
    if (keys.size() < 2) return true;
    if (keys.size() <= 12) {  // a snippet's eight keys: comparing pairs beats sorting
        // Each key is compared with those before it: at most 1 + 2 + … + 11 = 66 comparisons for
        // 12 keys.
        for (std::size_t i = 1; i < keys.size(); ++i) {
            if (std::find(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(i), keys[i]) !=
                keys.begin() + static_cast<std::ptrdiff_t>(i)) {
                return false;
            }
        }
        return true;
    }
    // Sorting puts equal keys side by side, so one pass over neighbours finds a repeat.
    std::sort(keys.begin(), keys.end());
    return std::adjacent_find(keys.begin(), keys.end()) == keys.end();
}

// The strict reader refuses a repeated key anywhere, even inside a value that is then ignored.
bool no_repeated_keys(dom::element value, std::vector<std::string_view>& keys) {
    dom::object object;
    dom::array array;
    if (value.get(object) == simdjson::SUCCESS) {
        // The nested calls below clear and refill the same vector, so this object's keys must be
        // fully checked before descending.
        if (!keys_unique(object, keys)) return false;
        for (const dom::key_value_pair field : object) {
            if (!field.value.is_object() && !field.value.is_array()) continue;
            if (!no_repeated_keys(field.value, keys)) return false;
        }
    } else if (value.get(array) == simdjson::SUCCESS) {
        for (const dom::element item : array) {
            if (!item.is_object() && !item.is_array()) continue;
            // The recursion cannot run away: simdjson refuses documents nested deeper than its
            // depth limit.
            if (!no_repeated_keys(item, keys)) return false;
        }
    }
    return true;
}

// On false the snippet may be partly filled; read_list then drops the whole store.
bool read_snippet(dom::element value, Snippet& snippet) {
    dom::object fields;
    if (value.get(fields) != simdjson::SUCCESS) return false;
    std::uint32_t seen = 0;
    for (const dom::key_value_pair field : fields) {
        const std::size_t index = snippet_field_index(field.key);
        if (index == snippet_fields.size()) continue;  // keys the store does not know are skipped
        const SnippetField* known = &snippet_fields[index];
        if (known->flag) {
            bool flag = false;
            if (field.value.get(flag) != simdjson::SUCCESS) return false;
            snippet.*known->flag = flag;
        } else {
            std::string_view got;
            if (field.value.get(got) != simdjson::SUCCESS) return false;
            (snippet.*known->text).assign(got);
        }
        seen |= snippet_field_bit(index);
    }
    // Each known field sets its own bit, so one missing field fails the snippet. A repeated field
    // would go unnoticed here, which is why no_repeated_keys runs first.
    return seen == all_snippet_fields;
}

std::optional<SnippetStore> read_list(dom::element root, dom::array list) {
    std::vector<std::string_view> keys;
    // Starts at the root, not the list, so a repeat in the surrounding objects is refused too.
    if (!no_repeated_keys(root, keys)) return std::nullopt;
    SnippetStore store;
    store.snippets.reserve(list.size());
    for (const dom::element item : list) {
        if (!read_snippet(item, store.snippets.emplace_back())) return std::nullopt;
    }
    return store;
}

// The returned element is valid only until the parser parses again, is replaced or is destroyed.
std::optional<dom::element> parse(dom::parser& parser, std::string_view text) {
    dom::element root;
    if (parser.parse(text.data(), text.size()).get(root) != simdjson::SUCCESS) return std::nullopt;
    return root;
}

// Buffers that a large document grew go back once it has been read, so that one large load or
// save does not hold its memory for the life of the program.
void release_large_buffers(dom::parser& parser) {
    constexpr std::size_t kept_capacity = 8 * 1024 * 1024;
    // A capacity of exactly 8,388,608 bytes is kept; one byte more is released.
    if (parser.capacity() <= kept_capacity) return;
    parser = dom::parser{};
#ifdef __GLIBC__
    ::malloc_trim(0);
#endif
}

std::optional<SnippetStore> read_save_message(dom::parser& parser, std::string_view message) {
    const auto root = parse(parser, message);
    if (!root) return std::nullopt;
    std::string_view op;
    dom::array list;
    // A failed lookup carries its error through the chained brackets, so a missing or mistyped
    // level ends in nullopt without separate checks.
    if ((*root)["op"].get(op) != simdjson::SUCCESS || op != "save_snippets" ||
        (*root)["args"]["store"]["snippets"].get(list) != simdjson::SUCCESS) {
        return std::nullopt;
    }
    return read_list(*root, list);
}

std::optional<SnippetStore> read_store_document(dom::parser& parser, std::string_view text) {
    // simdjson, like nlohmann, would pass over a byte-order mark the store format refuses.
    if (starts_with_byte_order_mark(text)) return std::nullopt;
    const auto root = parse(parser, text);
    dom::array list;
    if (!root || (*root)["snippets"].get(list) != simdjson::SUCCESS) return std::nullopt;
    return read_list(*root, list);
}

}  // namespace

struct FastReader::Parser {
    dom::parser parser;
};

FastReader::FastReader() : parser_(std::make_unique<Parser>()) {}
// Defined here because unique_ptr needs the complete Parser type to delete it.
FastReader::~FastReader() = default;

std::optional<SnippetStore> FastReader::read_save_call(std::string_view message) {
    auto store = read_save_message(parser_->parser, message);
    release_large_buffers(parser_->parser);
    return store;
}

std::optional<SnippetStore> FastReader::read_store(std::string_view text) {
    auto store = read_store_document(parser_->parser, text);
    release_large_buffers(parser_->parser);
    return store;
}

std::optional<SnippetStore> read_save_call(std::string_view message) { return FastReader().read_save_call(message); }

std::optional<SnippetStore> fast_read_store(std::string_view text) { return FastReader().read_store(text); }

}  // namespace quillbox::core
