#pragma once
// The one data model of Quillbox: a list of text snippets, carried as opaque text.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillbox::core {

struct Snippet {
    std::string id;
    std::string abbreviation;
    std::string content;
    std::string name;
    std::string group;
    bool enabled = true;
    std::string created;
    std::string modified;

    bool operator==(const Snippet&) const = default;
};

// The one description of a snippet's fields, in the store file's order: the readers, the writer
// and the command result all walk it. Every field is text but the flag.
struct SnippetField {
    std::string_view key;
    std::string Snippet::*text = nullptr;
    bool Snippet::*flag = nullptr;
};

inline constexpr std::array<SnippetField, 8> snippet_fields{{
    {"id", &Snippet::id},
    {"abbreviation", &Snippet::abbreviation},
    {"content", &Snippet::content},
    {"name", &Snippet::name},
    {"group", &Snippet::group},
    {"enabled", nullptr, &Snippet::enabled},
    {"created", &Snippet::created},
    {"modified", &Snippet::modified},
}};

// The index of the field with this key, snippet_fields.size() for a key the store does not know;
// both readers look keys up here and mark the fields they have seen in a mask of field bits.
constexpr std::size_t snippet_field_index(std::string_view key) {
    for (std::size_t i = 0; i < snippet_fields.size(); ++i) {
        if (snippet_fields[i].key == key) return i;
    }
    return snippet_fields.size();
}
constexpr std::uint32_t snippet_field_bit(std::size_t index) { return 1U << index; }
inline constexpr std::uint32_t all_snippet_fields = (1U << snippet_fields.size()) - 1;

// The store's text may not begin with a byte-order mark, which JSON libraries pass over unsaid.
constexpr bool starts_with_byte_order_mark(std::string_view text) { return text.starts_with("\xEF\xBB\xBF"); }

struct SnippetStore {
    std::vector<Snippet> snippets;

    bool operator==(const SnippetStore&) const = default;
};

}  // namespace quillbox::core
