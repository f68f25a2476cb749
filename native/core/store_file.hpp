#pragma once
// Loading, seeding and saving the store file: the policy, portable; the system's calls are in the
// file layer (file_layer.hpp). No snippets are kept in memory between calls; for each window, the
// Store keeps the identity and a hash of the store file as last served to it or written for it: a
// save from a window that did not see the file it replaces keeps that file aside first.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/data_folder.hpp"
#include "core/file_layer.hpp"
#include "core/snippet.hpp"

namespace quillbox::core {

inline constexpr std::string_view demo_file_name = "snippets-demo.json";

// The largest store Quillbox reads, and the largest message a page may send: far above any list
// of snippets a person keeps (a thousand long snippets take a few megabytes).
inline constexpr std::uint64_t max_store_bytes = 64ull * 1024 * 1024;

// "snippets.json ocupa 70000000 bytes, más que el límite de 67108864 bytes (64 MiB)"; without a
// size, for one that grew past the limit while it was read.
std::string too_large_text(std::string_view what, std::optional<std::uint64_t> size);

// The demo file: beside the program (a build tree), else in ../share/quillbox/ beside the program's
// folder (an installed package: /usr/bin/quillbox finds /usr/share/quillbox/snippets-demo.json).
// The first one that exists; the one beside the program when neither does.
std::filesystem::path demo_file_path(const std::filesystem::path& resource_dir);

// The demo file's store, or an empty store when it is missing or unreadable.
SnippetStore seed_store(const std::filesystem::path& resource_dir);

// What a save did besides writing the store: the copy it kept beside the store of what it
// replaced, when it kept one (its file name, "snippets.replaced-20261215T101500Z.json", and its
// kind, "replaced" or "invalid"), so that the window can tell the user.
struct SaveOutcome {
    std::optional<std::string> kept_copy;
    std::string kept_kind;
};

// The store file and everything Quillbox keeps about it: how to find its folders (asked again at
// every load and save, as a folder may appear, vanish or move while the program runs), what each
// window last saw of it, which folders were swept of temporary files, whether saves may exchange
// files, and the fast reader's buffers. The program holds one; nothing of it is process-wide.
// Load and save never throw; a failure is the text the user reads.
class Store {
public:
    using FolderResolver = std::function<StoreDirs()>;

    explicit Store(FolderResolver folders);
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // The store, seeded (and written) from the demo file when the store file is missing. The first
    // load or save in a folder removes temporary files that killed processes left there. `window`
    // names who it is read for.
    std::expected<SnippetStore, std::string> load(std::string_view window = {});
    std::expected<SaveOutcome, std::string> save(const SnippetStore& store, std::string_view window = {});
    // The save of a save_snippets call's whole text, read straight into snippets: nothing when the
    // fast reader does not take the text, which the caller then reads the general way and words.
    std::optional<std::expected<SaveOutcome, std::string>> save_call(std::string_view text,
                                                                     std::string_view window = {});

    // Whether a save may exchange the new file with the store (the way where the file system
    // offers it), or must take the re-check-and-rename way that every file system has. On by
    // default; the tests take both ways.
    void allow_exchange(bool allowed);

    // The store file as one window last had it: served to it whole and valid, or written for it.
    struct SeenFile {
        files::FileIdentity identity;
        std::size_t hash = 0;  // of its bytes
        // Whether another program could have rewritten it in place, with the same size, leaving
        // every time as it was: it was seen within a step of the coarsest file system times (FAT's
        // two seconds) after its last change. Then only its content tells.
        bool times_can_hide = true;
    };

private:
    struct State;

    std::expected<SnippetStore, std::string> load_in(const StoreDirs& dirs, std::string_view window);
    // Reads a whole store file: I/O faults and bytes that are not UTF-8 give the system's message,
    // faults of the content the reader's message with its position.
    std::expected<SnippetStore, std::string> read_file(const std::filesystem::path& path, std::string_view window);
    // Replaces the file at path with the store, atomically: a temporary file beside it is written
    // and flushed, then exchanged with the store in one step, and the folder flushed; on failure
    // the old file stays whole. What the exchange took out is then compared with what `window`
    // last saw (by identity, change time included, and by content): when it differs it is kept
    // beside the store as <name>.replaced-<UTC time>Z.json (a valid store) or
    // <name>.invalid-<UTC time>Z.json (anything else, a FIFO or a device moved there as it is,
    // never read), else removed. Where the file system cannot exchange, the same comparison runs
    // right before the temporary file is renamed over the store. A symbolic link is written
    // through to its target. A file that cannot be written fails as a direct write would. The new
    // file keeps the old one's mode, with read and write for its owner.
    std::expected<SaveOutcome, std::string> write_file(const std::filesystem::path& path, const SnippetStore& store,
                                                std::string_view window);

    FolderResolver folders_;
    std::unique_ptr<State> state_;
};

}  // namespace quillbox::core
