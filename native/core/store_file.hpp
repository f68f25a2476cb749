#pragma once
// Loading, seeding and saving the store file. Nothing is kept in memory between calls but the
// identity of the store file as last read or written, which spares a save from checking the file
// it replaces.
#include <expected>
#include <filesystem>
#include <string>

#include "core/data_folder.hpp"
#include "core/snippet.hpp"

namespace quillbox::core {

inline constexpr std::string_view demo_file_name = "snippets-demo.json";

// The system's words for an error number, with the number: "Permission denied (os error 13)".
std::string os_error_text(int error_number);

// Reads a whole store file: I/O faults and bytes that are not UTF-8 give the system's message,
// faults of the content the reader's message with its position.
std::expected<SnippetStore, std::string> read_store_file(const std::filesystem::path& path);

// The store, seeded (and written) from the demo file when the store file is missing.
std::expected<SnippetStore, std::string> load_store(const StoreDirs& dirs);
std::expected<SnippetStore, std::string> load_store();

// The demo file's store, or an empty store when it is missing or unreadable.
SnippetStore seed_store(const std::filesystem::path& resource_dir);
SnippetStore seed_store();

std::expected<void, std::string> save_store(const StoreDirs& dirs, const SnippetStore& store);
std::expected<void, std::string> save_store(const SnippetStore& store);

// Replaces the file at path with the store, atomically: a temporary file beside it is written,
// flushed and renamed over it, and the folder flushed; on failure the old file stays whole.
// A symbolic link is written through to its target. A file that cannot be written fails as a
// direct write would. An existing file that does not read as a store is first kept beside it
// as <name>.invalid-<UTC time>Z.json.
std::expected<void, std::string> write_store(const std::filesystem::path& path, const SnippetStore& store);

}  // namespace quillbox::core
