#pragma once
// The one data model of Quillbox: a list of text snippets, carried as opaque text.
#include <string>
#include <vector>

namespace quillbox::core {

// Fields in the order they are declared, read and written.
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

struct SnippetStore {
    std::vector<Snippet> snippets;

    bool operator==(const SnippetStore&) const = default;
};

}  // namespace quillbox::core
