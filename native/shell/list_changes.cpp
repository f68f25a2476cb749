/*
 * Reads the heads of the page's "patch" and "since" calls, rebuilds a save from its patch, and
 * writes a load's reply as the one run of snippets that changed. Saves are patched by byte range
 * in the text, loads by index range in the snippet list. For a load, the caller keeps the digests
 * of the store it last sent and passes them back with those of the new store, so the old store
 * itself isn't needed. Refusals return a Spanish text under one common prefix.
 */
#include "shell/list_changes.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <functional>
#include <span>

#include "core/store_format.hpp"

namespace quillbox::shell {
namespace {

// The numbers of a head line "WORD N N …\n": exactly `count` of them, plain decimal, one space
// apart. Returns where the line ends.
template <std::size_t count>
std::expected<std::size_t, std::string> read_head(std::string_view text, std::size_t at,
                                                  std::array<std::uint64_t, count>& numbers) {
    // Only the first line is parsed, so the bytes after it may hold anything, further line ends
    // included.
    const std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) return std::unexpected(std::string("falta el fin de la cabecera"));
    const char* cursor = text.data() + at;
    const char* const stop = text.data() + end;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) {
            if (cursor == stop || *cursor != ' ') return std::unexpected(std::string("cabecera mal formada"));
            ++cursor;
        }
        if (cursor == stop || *cursor < '0' || *cursor > '9') {
            return std::unexpected(std::string("cabecera mal formada"));
        }
        const auto [next, error] = std::from_chars(cursor, stop, numbers[i]);
        // A number too large for 64 bits ends here, as from_chars reports it out of range.
        if (error != std::errc()) return std::unexpected(std::string("cabecera mal formada"));
        cursor = next;
    }
    // Anything left before the line end, such as a fourth number or a trailing space, refuses the
    // head.
    if (cursor != stop) return std::unexpected(std::string("cabecera mal formada"));
    return end + 1;
}

std::unexpected<std::string> refused(std::string_view why) {
    return std::unexpected("cambio del puente no válido: " + std::string(why));
}

}  // namespace

// The start word is skipped by its length and not checked, so the caller must have matched it. The
// result's bytes are a view into `text`, which must outlive the patch.
std::expected<SavePatch, std::string> read_save_patch(std::string_view text) {
    std::array<std::uint64_t, 3> numbers{};
    const auto body = read_head(text, patch_start.size(), numbers);
    if (!body) return refused(body.error());
    // An empty range is allowed and makes the patch a pure insertion. A reversed one would make
    // the size subtraction in apply_save_patch wrap around.
    if (numbers[1] > numbers[2]) return refused("el tramo acaba antes de empezar");
    return SavePatch{numbers[0], static_cast<std::size_t>(numbers[1]), static_cast<std::size_t>(numbers[2]),
                     text.substr(*body)};
}

std::expected<std::string, std::string> apply_save_patch(const SavePatch& patch, std::uint64_t base_number,
                                                         std::string_view base_text, std::size_t limit) {
    // Base 0 is refused even when base_number is 0 too, the value that stands for no save yet.
    if (patch.base == 0 || patch.base != base_number) {
        return refused("no es el último guardado de la página: " + std::to_string(patch.base));
    }
    // Checking the end is enough, since read_save_patch has made sure that the start is not past
    // it.
    if (patch.to > base_text.size()) return refused("el tramo sale del guardado anterior");
    // Replacing bytes [10, 12) of a 100-byte text with 5 bytes gives 100 - 2 + 5 = 103. The limit
    // is checked on this sum, before any memory is reserved.
    const std::size_t size = base_text.size() - (patch.to - patch.from) + patch.bytes.size();
    if (size > limit) return refused("el resultado pasa del límite");
    std::string text;
    text.reserve(size);
    text.append(base_text.substr(0, patch.from)).append(patch.bytes).append(base_text.substr(patch.to));
    return text;
}

std::expected<SinceCall, std::string> read_since_call(std::string_view text) {
    std::array<std::uint64_t, 1> numbers{};
    const auto body = read_head(text, since_start.size(), numbers);
    if (!body) return refused(body.error());
    return SinceCall{numbers[0], text.substr(*body)};
}

namespace {

// FNV-1a, 64 bits: independent of std::hash, so that both would have to collide at once.
std::uint64_t fnv1a(std::uint64_t hash, std::string_view bytes) {
    for (const unsigned char byte : bytes) hash = (hash ^ byte) * 0x100000001b3ULL;
    return hash;
}

SnippetDigest digest_snippet(const core::Snippet& snippet) {
    SnippetDigest digest{0x9e3779b97f4a7c15ULL, 0xcbf29ce484222325ULL};
    // The field table decides what counts as a change: a field missing from it could change
    // without the snippet's digest differing, and the reply would leave that snippet out.
    for (const core::SnippetField& field : core::snippet_fields) {
        // A field's length goes in too: "ab"+"c" and "a"+"bc" differ.
        const std::string_view text = field.text ? std::string_view(snippet.*field.text)
                                                 : (snippet.*field.flag ? std::string_view("1") : std::string_view("0"));
        digest.first = (digest.first ^ std::hash<std::string_view>{}(text)) * 0x100000001b3ULL + text.size();
        digest.second = fnv1a(digest.second ^ text.size(), text);
    }
    return digest;
}

}  // namespace

StoreDigest digest_store(const core::SnippetStore& store) {
    StoreDigest digest;
    digest.reserve(store.snippets.size());
    for (const core::Snippet& snippet : store.snippets) digest.push_back(digest_snippet(snippet));
    return digest;
}

// `after_digest` must hold one entry per snippet of `after`, in the same order, because positions
// found in the digests are used to cut the snippet list.
std::string store_patch_reply(std::uint64_t base, const StoreDigest& before, const core::SnippetStore& after,
                              const StoreDigest& after_digest) {
    const std::span<const SnippetDigest> old_list(before);
    const std::span<const SnippetDigest> new_list(after_digest);
    const std::size_t shorter = std::min(old_list.size(), new_list.size());
    std::size_t head = 0;
    while (head < shorter && old_list[head] == new_list[head]) ++head;
    std::size_t tail = 0;
    // The tail may not reach into the head. Going from [A, A] to [A], the head takes 1 and the
    // tail stays 0; counting that A twice would put the start of the copied range past its end.
    while (tail < shorter - head && old_list[old_list.size() - 1 - tail] == new_list[new_list.size() - 1 - tail]) {
        ++tail;
    }
    core::SnippetStore changed;
    // From [A, B, C] to [A, X, Y, C], head and tail are both 1: the reply says from 1, to 2, and
    // carries X and Y. Equal lists give an empty range and no snippets.
    changed.snippets.assign(after.snippets.begin() + static_cast<std::ptrdiff_t>(head),
                            after.snippets.end() - static_cast<std::ptrdiff_t>(tail));
    std::string reply = "{\"patch\":{\"base\":" + std::to_string(base) + ",\"from\":" + std::to_string(head) +
                        ",\"to\":" + std::to_string(old_list.size() - tail) + ",\"store\":";
    if (!core::append_store_json(reply, changed)) return {};
    reply += "}}";
    return reply;
}

}  // namespace quillbox::shell
