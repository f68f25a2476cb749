#pragma once
// At ten thousand snippets the whole store is megabytes, and it crosses the bridge on every
// keystroke in the editor and at every show of quick search, though one snippet changed at most.
// So the page may send a save as a change against its previous save, and ask for a load's reply as
// a change against the last one it was given. Both ends still see whole lists: the shell rebuilds
// the save's whole text before it is read, and the page rebuilds the whole store.
//
// Page to shell, a save: "patch BASE FROM TO\n" followed by the bytes that replace bytes
// [FROM, TO) of the text of the page's call number BASE, which was a save.
// Page to shell, a load: "since BASE\n" followed by the call's JSON text, BASE being the number of
// the page's call whose reply it holds (0: none). The reply is then either an ordinary one or
// {"patch":{"base":BASE,"from":I,"to":J,"store":STORE}}: the snippets [I, J) of that reply's store
// replaced by STORE's.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/snippet.hpp"

namespace quillbox::shell {

inline constexpr std::string_view patch_start = "patch ";
inline constexpr std::string_view since_start = "since ";

struct SavePatch {
    std::uint64_t base = 0;
    std::size_t from = 0;
    std::size_t to = 0;
    std::string_view bytes;
};

// `text` starts with patch_start; refuses a malformed head.
std::expected<SavePatch, std::string> read_save_patch(std::string_view text);

// The whole text the patch stands for, given the text of the call it names; refuses a patch made
// against another call, a range outside that text, and a result above `limit` bytes.
std::expected<std::string, std::string> apply_save_patch(const SavePatch& patch, std::uint64_t base_number,
                                                         std::string_view base_text, std::size_t limit);

struct SinceCall {
    std::uint64_t base = 0;
    std::string_view text;  // the call itself
};

// `text` starts with since_start; refuses a malformed head.
std::expected<SinceCall, std::string> read_since_call(std::string_view text);

// What a window's last load reply is remembered by, for the next one to be sent as a change: two
// independent 64-bit digests of each snippet's fields, in order, instead of the parsed store (at
// ten thousand snippets, megabytes held per window for as long as it lives).
struct SnippetDigest {
    std::uint64_t first = 0;
    std::uint64_t second = 0;
    bool operator==(const SnippetDigest&) const = default;
};
using StoreDigest = std::vector<SnippetDigest>;

StoreDigest digest_store(const core::SnippetStore& store);

// The reply that turns the store the page was given as its call `base` (remembered as `before`)
// into `after` (whose digest is `after_digest`): the first and last snippets they share are left
// out. Empty when a text is not valid UTF-8 (send the whole store).
std::string store_patch_reply(std::uint64_t base, const StoreDigest& before, const core::SnippetStore& after,
                              const StoreDigest& after_digest);

}  // namespace quillbox::shell
