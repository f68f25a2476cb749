#pragma once
// Reading a SnippetStore strictly (from the store file's text or from a value the page sent) and
// writing it in the store file's exact layout.
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/snippet.hpp"

namespace quillbox::core {

class FastReader;

// The whole text must be one store document; errors end with " en la línea N, columna M". A text
// the fast reader takes is read by it, with its buffers; the strict reader words the rest.
std::expected<SnippetStore, std::string> read_store_text(std::string_view text, FastReader& fast);
// The same with a fast reader for this text alone.
std::expected<SnippetStore, std::string> read_store_text(std::string_view text);

// Same rules on a value already parsed; errors carry no position.
std::expected<SnippetStore, std::string> read_store_value(const nlohmann::json& value);

// The store as a JSON object with its keys in their fixed order (the command result).
nlohmann::ordered_json store_to_json(const SnippetStore& store);

// Appends the store as compact JSON text, byte for byte what store_to_json(store).dump() gives.
// False, with out partly written, when a text is not valid UTF-8.
bool append_store_json(std::string& out, const SnippetStore& store);

// The store file's text, byte for byte what ordered_json's dump(2) of store_to_json gives: two-space
// indent, raw UTF-8, no final line feed. Fails only on text that is not valid UTF-8.
std::expected<std::string, std::string> write_store_text(const SnippetStore& store);

}  // namespace quillbox::core
