#pragma once
// The one data model of Quillbox: a list of text snippets, carried as opaque text.
#include <array>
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

struct SnippetStore {
    std::vector<Snippet> snippets;

    bool operator==(const SnippetStore&) const = default;
};

}  // namespace quillbox::core
