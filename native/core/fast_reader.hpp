#pragma once
// The fast path for the largest texts Quillbox reads: the store file, and the bridge message that
// saves the whole store, {"op":"save_snippets","args":{"store":{"snippets":[…]}}}. Both are read
// straight into snippets with simdjson, without building a JSON document first.
#include <memory>
#include <optional>
#include <string_view>

#include "core/snippet.hpp"

namespace quillbox::core {

// A reader with its parser's buffers, kept from one text to the next (the store holds one).
class FastReader {
public:
    FastReader();
    ~FastReader();
    FastReader(const FastReader&) = delete;
    FastReader& operator=(const FastReader&) = delete;

    // The store of a save_snippets message that is valid JSON, repeats no key in any object and
    // whose store reads cleanly by the store rules. nullopt for anything else, which the general
    // reader then handles and words; this one gives no messages of its own.
    std::optional<SnippetStore> read_save_call(std::string_view message);

    // The store of a store document that the strict reader would take; nullopt for anything else,
    // which that reader then words.
    std::optional<SnippetStore> read_store(std::string_view text);

private:
    struct Parser;
    std::unique_ptr<Parser> parser_;
};

// The same with a reader of their own, for one text.
std::optional<SnippetStore> read_save_call(std::string_view message);
std::optional<SnippetStore> fast_read_store(std::string_view text);

}  // namespace quillbox::core
