#pragma once
// Loading, seeding and saving the store file: the policy, portable; the system's calls are in the
// file layer (file_layer.hpp). Nothing is kept in memory between calls but, for each
// window, the identity and a hash of the store file as last served to it or written for it: a save
// from a window that did not see the file it replaces keeps that file aside first.
#include <expected>
#include <filesystem>
#include <string>

#include "core/data_folder.hpp"
#include "core/snippet.hpp"

namespace quillbox::core {

inline constexpr std::string_view demo_file_name = "snippets-demo.json";

// Reads a whole store file: I/O faults and bytes that are not UTF-8 give the system's message,
// faults of the content the reader's message with its position. `window` names who it is read for.
std::expected<SnippetStore, std::string> read_store_file(const std::filesystem::path& path,
                                                         std::string_view window = {});

// The store, seeded (and written) from the demo file when the store file is missing. The first load
// or save in a folder removes temporary files that killed processes left there.
std::expected<SnippetStore, std::string> load_store(const StoreDirs& dirs, std::string_view window = {});

// The demo file: beside the program (a build tree), else in ../share/quillbox/ beside the program's
// folder (an installed package: /usr/bin/quillbox finds /usr/share/quillbox/snippets-demo.json).
// The first one that exists; the one beside the program when neither does.
std::filesystem::path demo_file_path(const std::filesystem::path& resource_dir);

// The demo file's store, or an empty store when it is missing or unreadable.
SnippetStore seed_store(const std::filesystem::path& resource_dir);

std::expected<void, std::string> save_store(const StoreDirs& dirs, const SnippetStore& store,
                                            std::string_view window = {});

// Replaces the file at path with the store, atomically: a temporary file beside it is written,
// flushed and renamed over it, and the folder flushed; on failure the old file stays whole.
// A symbolic link is written through to its target. A file that cannot be written fails as a
// direct write would. An existing file that does not read as a store is first kept beside it as
// <name>.invalid-<UTC time>Z.json; a valid one that `window` did not last see (changed on disk
// since, by content too) as <name>.replaced-<UTC time>Z.json.
std::expected<void, std::string> write_store(const std::filesystem::path& path, const SnippetStore& store,
                                             std::string_view window = {});

}  // namespace quillbox::core
