#include "core/store_file.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "core/fast_reader.hpp"
#include "core/file_layer.hpp"
#include "core/store_format.hpp"
#include "core/utf8.hpp"

namespace quillbox::core {
namespace {

namespace fs = std::filesystem;
using files::FileError;
using files::FileErrorKind;
using files::FileIdentity;

std::unexpected<std::string> failure(const FileError& error) { return std::unexpected(error.text); }

std::size_t content_hash(std::string_view bytes) { return std::hash<std::string_view>{}(bytes); }

using SeenFile = Store::SeenFile;

// FAT's two seconds, the coarsest step of any file system's times, and a margin for the clock
// read after them.
constexpr std::int64_t coarsest_time_step_ns = 3'000'000'000;

SeenFile seen_now(const FileIdentity& identity, std::size_t hash) {
    const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
    // Times ahead of this clock (another machine's) can hide a rewrite too.
    const bool recent = now - std::max(identity.modified_ns, identity.changed_ns) < coarsest_time_step_ns;
    return {identity, hash, recent};
}

// The same file with the same times as seen, and those times would have shown a rewrite.
bool unchanged_since(const SeenFile& seen, const FileIdentity& now) { return !seen.times_can_hide && seen.identity == now; }

std::expected<SnippetStore, std::string> decode_store(std::string_view bytes, FastReader& fast) {
    if (!is_valid_utf8(bytes)) return failure(files::condition_error(files::Condition::not_text));
    return read_store_text(bytes, fast);
}

// Our temporary files are named .<store name>.<process>-<n>.tmp while they are written, and
// .<store name>.<process>-<n>.replaced.tmp once written and about to be exchanged with the store:
// from the exchange on, that name holds the store as it was until it is judged.
constexpr std::string_view replaced_suffix = ".replaced.tmp";

std::string temporary_name(const fs::path& for_name, files::ProcessId process, unsigned n) {
    // Built with append: GCC 12 warns falsely (-Wrestrict) on a chain of string additions.
    std::string name = ".";
    name.append(for_name.filename().string()).append(".").append(std::to_string(process)).append("-");
    name.append(std::to_string(n)).append(".tmp");
    return name;
}

// A new file beside the store under a name no other writer uses, removed again unless kept.
files::FileResult<files::NewFile> create_temporary(const fs::path& folder, const fs::path& for_name,
                                                   const files::FileAttributes* like, unsigned& counter) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
        const unsigned n = counter++ ^ static_cast<unsigned>(now);
        auto created = files::NewFile::create(folder / temporary_name(for_name, files::current_process(), n), like);
        if (created || created.error().kind != FileErrorKind::already_exists) return created;
    }
    return std::unexpected(files::condition_error(files::Condition::names_taken));
}

// The time in UTC as 20261215T101500, without the C library's thread-unsafe or per-system calls.
std::string utc_stamp() {
    using namespace std::chrono;
    const auto now = floor<seconds>(system_clock::now());
    const auto day = floor<days>(now);
    const year_month_day date{day};
    const hh_mm_ss of_day{now - day};
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02u%02uT%02d%02d%02lld", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(of_day.hours().count()), static_cast<int>(of_day.minutes().count()),
                  static_cast<long long>(of_day.seconds().count()));
    return text;
}

files::FileResult<void> copy_to_new_file(const fs::path& to, std::string_view bytes,
                                         const files::FileAttributes& like) {
    auto copy = files::NewFile::create(to, &like);
    if (!copy) return std::unexpected(copy.error());
    if (auto put = copy->write(bytes); !put) return put;
    if (auto done = copy->finish(); !done) return std::unexpected(done.error());
    copy->keep();
    return {};
}

// The one name of a kept copy: beside the store, e.g. snippets.invalid-20261215T101500Z.json for
// a file that does not read, snippets.replaced-20261215T101500Z.json for a store the saving window
// never saw; from the second try on with "-N" before the extension.
fs::path kept_copy_name(const fs::path& store, std::string_view kind, std::string_view stamp, int n) {
    std::string name = store.stem().string();
    name.append(".").append(kind).append("-").append(stamp).append("Z");
    if (n > 1) name.append("-").append(std::to_string(n));
    name.append(store.extension().string());
    return store.parent_path() / name;
}

// Puts a copy of the file at `from` beside `store` under a free kept name. A hard link costs
// nothing and keeps the file as it is (a FIFO or a device too, never read); where links are
// refused, a copy of the bytes read does.
std::expected<fs::path, std::string> place_kept_copy(const fs::path& from, const fs::path& store, std::string_view kind,
                                                     const std::optional<std::string>& bytes,
                                                     const files::FileAttributes& attributes) {
    const std::string stamp = utc_stamp();
    for (int n = 1; n < 1000; ++n) {
        const fs::path copy = kept_copy_name(store, kind, stamp, n);
        auto placed = files::add_link(from, copy);
        if (!placed && placed.error().kind != FileErrorKind::already_exists && bytes) {
            placed = copy_to_new_file(copy, *bytes, attributes);
        }
        if (placed) return copy;
        if (placed.error().kind != FileErrorKind::already_exists) return failure(placed.error());
    }
    return failure(files::condition_error(files::Condition::names_taken));
}

// Moves what stands at `from` (a name of ours) to a kept name beside `store`, without reading it
// where a link can be made.
std::expected<fs::path, std::string> move_aside(const fs::path& from, const fs::path& store, std::string_view kind,
                                                const std::optional<std::string>& bytes,
                                                const files::FileAttributes& attributes) {
    auto kept = place_kept_copy(from, store, kind, bytes, attributes);
    if (kept) static_cast<void>(files::remove_file(from));
    return kept;
}

struct Temporary {
    files::ProcessId process = 0;
    bool replaced = false;  // the name an exchange leaves the old store under
};

// The process of one of our temporary files, and which of the two it is, when the name has that form.
std::optional<Temporary> temporary_owner(std::string_view name, std::string_view store_name) {
    if (!name.starts_with(".") || !name.ends_with(".tmp")) return std::nullopt;
    const bool replaced = name.ends_with(replaced_suffix);
    name.remove_prefix(1);
    name.remove_suffix(replaced ? replaced_suffix.size() : 4);
    if (!name.starts_with(store_name) || name.size() <= store_name.size() || name[store_name.size()] != '.') {
        return std::nullopt;
    }
    name.remove_prefix(store_name.size() + 1);
    const auto dash = name.find('-');
    if (dash == std::string_view::npos || dash == 0 || dash + 1 == name.size()) return std::nullopt;
    const auto all_digits = [](std::string_view text) {
        return text.find_first_not_of("0123456789") == std::string_view::npos;
    };
    if (!all_digits(name.substr(0, dash)) || !all_digits(name.substr(dash + 1))) return std::nullopt;
    files::ProcessId process = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + dash, process);
    if (error != std::errc() || end != name.data() + dash || process <= 0) return std::nullopt;
    return Temporary{process, replaced};
}

// What an exchange left under our name when its process died before judging it: the store as it
// was, perhaps a version nobody saw. Removed only when it is what the store holds now; anything
// else is kept aside as a save keeps what it replaces, and where that fails it stays.
void settle_leftover(const fs::path& leftover, const fs::path& store) {
    const auto info = files::file_info(leftover, false);
    if (!info) return;
    std::string_view kind = "invalid";
    std::optional<std::string> bytes;
    if (info->kind == files::FileKind::regular) {
        if (auto old = files::read_file(leftover, {max_store_bytes})) {
            const auto now = files::read_file(store, {max_store_bytes});
            if (now && now->bytes == old->bytes) {
                static_cast<void>(files::remove_file(leftover));
                return;
            }
            FastReader fast;
            if (decode_store(old->bytes, fast)) kind = "replaced";
            bytes = std::move(old->bytes);
        }
    }
    static_cast<void>(move_aside(leftover, store, kind, bytes, info->attributes));
}

// A process killed between writing its temporary file and renaming it leaves the file behind;
// killed right after an exchange, it leaves the old store. Dealt with only when its process is not
// running here and it is old: the folder may be shared with another machine, where the same process
// number belongs to a live Quillbox.
void sweep_stale_temporaries(const fs::path& folder, std::string_view store_name) {
    constexpr auto stale_after = std::chrono::minutes(10);
    const auto now = std::chrono::system_clock::now();
    std::error_code ec;
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const auto name = it->path().filename().string();
        const auto temporary = temporary_owner(name, store_name);
        if (!temporary || temporary->process == files::current_process()) continue;
        const auto info = files::file_info(it->path(), false);
        if (!info || (!temporary->replaced && info->kind != files::FileKind::regular)) continue;
        if (now - info->modified < stale_after) continue;
        if (files::process_may_run(temporary->process)) continue;
        if (temporary->replaced) {
            settle_leftover(it->path(), folder / store_name);
        } else {
            static_cast<void>(files::remove_file(it->path()));
        }
    }
}

fs::path folder_of(const fs::path& file) { return file.has_parent_path() ? file.parent_path() : fs::path("."); }

// A store file's bytes, refused above the limit with the size and the limit in words.
std::expected<files::FileContents, std::string> read_bounded(const fs::path& path) {
    auto file = files::read_file(path, {max_store_bytes});
    if (file) return std::move(*file);
    if (file.error().kind != FileErrorKind::too_large) return failure(file.error());
    const auto info = files::file_info(path);
    const std::string name = path.filename().string();
    if (info && info->identity.size > max_store_bytes) return std::unexpected(too_large_text(name, info->identity.size));
    return std::unexpected(too_large_text(name, std::nullopt));
}

// The same file as seen, apart from its change time, which a rename moves on.
bool same_but_changed(const FileIdentity& a, const FileIdentity& b) {
    return a.device == b.device && a.file == b.file && a.size == b.size && a.modified_ns == b.modified_ns;
}

// What becomes of the file that stood at the store when a save replaces it: nothing, or a copy
// kept as "replaced" or "invalid", with the bytes read of it for a copy where links are refused.
struct Verdict {
    std::optional<std::string_view> keep_as;
    std::optional<std::string> bytes;
};

// Judges the file that stood at the store, now at `at`, against what the saving window saw: the
// very file it saw (`seen_by_identity`, which the caller weighs, times included where they tell)
// or the same bytes may go; any other
// valid store is kept as replaced (its list was built without this window), and all else as
// invalid (a FIFO, a device, a socket moved as it is, never read).
Verdict judge(const fs::path& at, const files::FileInfo& info, const std::optional<SeenFile>& seen,
              bool seen_by_identity, FastReader& fast) {
    if (info.kind != files::FileKind::regular) return {"invalid", std::nullopt};
    if (seen_by_identity) return {};
    auto old = files::read_file(at, {max_store_bytes});
    if (!old) return {"invalid", std::nullopt};
    if (seen && content_hash(old->bytes) == seen->hash) return {};
    const std::string_view kind = decode_store(old->bytes, fast) ? "replaced" : "invalid";
    return {kind, std::move(old->bytes)};
}

// Where a save goes: the store's file (a link's target, when that is a file or nothing yet), its
// folder, and what stands there now.
struct Place {
    fs::path file;
    fs::path folder;
    bool through = true;  // `file` is a link's target
    std::optional<files::FileInfo> current;
};

// A link is written through to a file, never to a FIFO, a device or a socket: then the link itself
// is the store's entry, and it is what goes aside.
files::FileResult<Place> resolve_place(const fs::path& path) {
    const auto target = files::resolve_links(path);
    if (!target) return std::unexpected(target.error());
    const auto target_info = files::file_info(*target);
    Place place;
    place.through = !target_info || target_info->kind == files::FileKind::regular ||
                    target_info->kind == files::FileKind::directory;
    place.file = place.through ? *target : path;
    place.folder = folder_of(place.file);
    const auto current = place.through ? target_info : files::file_info(place.file, false);
    if (current) place.current = *current;
    return place;
}

// The new file beside the store, written and flushed; its identity as written.
files::FileResult<files::FileIdentity> write_new_file(files::NewFile& file, std::string_view text) {
    if (auto put = file.write(text); !put) return std::unexpected(put.error());
    return file.finish();
}

// Puts the new file in the store's place in one step, exchanging the two: whatever the store held a
// moment before, even a version another program wrote while this one was being written, is then
// under the new file's name, where it is judged and goes or is put aside. When it can be neither,
// the old store goes back and the save fails. False when the file system cannot exchange here.
std::expected<bool, std::string> exchange_into_place(const Place& place, files::NewFile& temp,
                                                     const std::optional<SeenFile>& seen, FastReader& fast,
                                                     SaveOutcome& outcome) {
    // Named for what it holds from the exchange on, so that the next start's sweep keeps it aside
    // should this process die before judging it.
    fs::path replaced_name = temp.path();
    replaced_name.replace_extension(replaced_suffix);
    if (auto renamed = temp.rename(replaced_name); !renamed) {
        // A leftover of a dead process with the same number holds that name: it stays, and this
        // save renames over the store instead.
        if (renamed.error().kind == FileErrorKind::already_exists) return false;
        return failure(renamed.error());
    }
    const auto before = files::file_info(place.file, place.through);
    if (auto swapped = files::exchange_files(temp.path(), place.file); !swapped) {
        const auto kind = swapped.error().kind;
        if (kind == FileErrorKind::not_supported || kind == FileErrorKind::not_found) return false;
        return failure(swapped.error());
    }
    temp.keep();  // the name now holds the old store, dealt with here
    const fs::path out = temp.path();
    const auto info = files::file_info(out, false);
    if (!info) return true;  // taken away by someone else meanwhile
    // The very file the window saw, its change time moved on by the exchange alone.
    const bool unchanged = before && seen && unchanged_since(*seen, before->identity) &&
                           same_but_changed(seen->identity, info->identity);
    const Verdict verdict = judge(out, *info, seen, unchanged, fast);
    if (!verdict.keep_as) {
        static_cast<void>(files::remove_file(out));
        return true;
    }
    auto kept = move_aside(out, place.file, *verdict.keep_as, verdict.bytes, info->attributes);
    if (!kept) {
        // Not kept, so not replaced.
        if (files::exchange_files(out, place.file)) static_cast<void>(files::remove_file(out));
        return std::unexpected(kept.error());
    }
    outcome = {kept->filename().string(), std::string(*verdict.keep_as)};
    return true;
}

// Where the file system cannot exchange: the same judgement right before the new file is renamed
// over the store, whose copy is kept by a link beside it. A version written between the look and the
// rename (microseconds) is the one thing that can still go without a copy.
std::expected<void, std::string> rename_into_place(const Place& place, files::NewFile& temp,
                                                   const std::optional<SeenFile>& seen, FastReader& fast,
                                                   SaveOutcome& outcome) {
    const auto now = files::file_info(place.file, place.through);
    if (now && now->kind != files::FileKind::directory) {
        const Verdict verdict = judge(place.file, *now, seen, seen && unchanged_since(*seen, now->identity), fast);
        if (verdict.keep_as) {
            auto kept = place_kept_copy(place.file, place.file, *verdict.keep_as, verdict.bytes, now->attributes);
            if (!kept) return std::unexpected(kept.error());
            outcome = {kept->filename().string(), std::string(*verdict.keep_as)};
        }
    }
    if (auto replaced = files::replace_file(temp.path(), place.file); !replaced) return failure(replaced.error());
    temp.keep();
    return {};
}

}  // namespace

// What the store keeps between calls. Calls come one at a time (the bridge makes every one on its
// writer thread), so nothing here needs a lock.
struct Store::State {
    // What each window last saw, by window and by the path the file was reached by. One record per
    // window, because one window's load says nothing about the list another window holds.
    std::map<std::pair<std::string, fs::path::string_type>, SeenFile> seen;
    // The folders swept of stale temporary files, once each, at their first load or save.
    std::set<fs::path::string_type> swept;
    bool exchange_allowed = true;
    unsigned temporaries = 0;  // a part of each temporary file's name
    FastReader reader;

    std::pair<std::string, fs::path::string_type> key(std::string_view window, const fs::path& path) const {
        return {std::string(window), path.native()};
    }
    void remember(std::string_view window, const fs::path& path, SeenFile file) { seen[key(window, path)] = file; }
    void forget(std::string_view window, const fs::path& path) { seen.erase(key(window, path)); }
    std::optional<SeenFile> seen_by(std::string_view window, const fs::path& path) const {
        const auto found = seen.find(key(window, path));
        if (found == seen.end()) return std::nullopt;
        return found->second;
    }
    void sweep_once(const fs::path& folder, std::string_view store_name) {
        if (swept.insert(folder.native()).second) sweep_stale_temporaries(folder, store_name);
    }
};

Store::Store(FolderResolver folders) : folders_(std::move(folders)), state_(std::make_unique<State>()) {}
Store::~Store() = default;

void Store::allow_exchange(bool allowed) { state_->exchange_allowed = allowed; }

std::string too_large_text(std::string_view what, std::optional<std::uint64_t> size) {
    const std::string limit = std::to_string(max_store_bytes) + " bytes (" +
                              std::to_string(max_store_bytes / (1024 * 1024)) + " MiB)";
    if (!size) return std::string(what) + " ocupa más que el límite de " + limit;
    return std::string(what) + " ocupa " + std::to_string(*size) + " bytes, más que el límite de " + limit;
}

std::expected<SnippetStore, std::string> Store::read_file(const fs::path& path, std::string_view window) {
    auto file = read_bounded(path);
    if (!file) {
        state_->forget(window, path);
        return std::unexpected(file.error());
    }
    auto store = decode_store(file->bytes, state_->reader);
    if (store) {
        state_->remember(window, path, seen_now(file->identity, content_hash(file->bytes)));
    } else {
        // The window now holds an empty list, not this file.
        state_->forget(window, path);
    }
    return store;
}

std::expected<SnippetStore, std::string> Store::load_in(const StoreDirs& dirs, std::string_view window) {
    const auto path = store_path(dirs);
    if (!path) return std::unexpected(path.error());
    if (const auto target = files::resolve_links(*path)) {
        state_->sweep_once(folder_of(*target), target->filename().string());
    }
    if (files::file_info(*path)) return read_file(*path, window);
    // Missing (or not even its attributes readable): seed it.
    SnippetStore seeded = dirs.resource_dir ? seed_store(*dirs.resource_dir) : SnippetStore{};
    if (auto written = write_file(*path, seeded, window); !written) return std::unexpected(written.error());
    return seeded;
}

namespace {

// Whatever the JSON library or the allocator throws becomes a failure: no call ends the process.
template <class Call>
auto guarded(Call&& call) -> decltype(call()) {
    try {
        return call();
    } catch (const std::exception& ex) {
        return std::unexpected(std::string(ex.what()));
    } catch (...) {
        return std::unexpected(std::string("error desconocido en el almacén"));
    }
}

}  // namespace

std::expected<SnippetStore, std::string> Store::load(std::string_view window) {
    return guarded([&] { return load_in(folders_(), window); });
}

std::expected<SaveOutcome, std::string> Store::save(const SnippetStore& store, std::string_view window) {
    return guarded([&]() -> std::expected<SaveOutcome, std::string> {
        const auto path = store_path(folders_());
        if (!path) return std::unexpected(path.error());
        return write_file(*path, store, window);
    });
}

std::optional<std::expected<SaveOutcome, std::string>> Store::save_call(std::string_view text,
                                                                        std::string_view window) {
    auto read = guarded([&]() -> std::expected<std::optional<SnippetStore>, std::string> {
        return state_->reader.read_save_call(text);
    });
    if (!read) return std::unexpected(read.error());
    if (!*read) return std::nullopt;
    return save(**read, window);
}

fs::path demo_file_path(const fs::path& resource_dir) {
    const fs::path beside = resource_dir / demo_file_name;
    const fs::path shared = resource_dir.parent_path() / "share" / "quillbox" / demo_file_name;
    std::error_code ec;
    if (!fs::exists(beside, ec) && fs::exists(shared, ec)) return shared;
    return beside;
}

SnippetStore seed_store(const fs::path& resource_dir) {
    try {
        auto file = files::read_file(demo_file_path(resource_dir));
        if (!file) return {};
        FastReader fast;
        auto store = decode_store(file->bytes, fast);
        return store ? std::move(*store) : SnippetStore{};
    } catch (const std::exception&) {
        return {};
    }
}

std::expected<SaveOutcome, std::string> Store::write_file(const fs::path& path, const SnippetStore& store,
                                                     std::string_view window) {
    const auto text = write_store_text(store);
    if (!text) return std::unexpected(text.error());

    // Where the new file goes.
    const auto place = resolve_place(path);
    if (!place) return failure(place.error());
    state_->sweep_once(place->folder, place->file.filename().string());
    // Replacing would take away a file the user may not write; refuse it as writing in place would.
    if (place->current) {
        if (auto writable = files::check_writable(place->file); !writable) return failure(writable.error());
    }

    // The new file, whole on the disk beside the store before anything else is touched.
    const files::FileAttributes* like = place->current ? &place->current->attributes : nullptr;
    auto temp = create_temporary(place->folder, place->file, like, state_->temporaries);
    if (!temp) return failure(temp.error());
    const auto written = write_new_file(*temp, *text);
    if (!written) return failure(written.error());

    // Put in place, with what stood there judged against what this window saw and put aside.
    const auto seen = state_->seen_by(window, path);
    SaveOutcome outcome;
    bool placed = false;
    if (place->current && place->current->kind != files::FileKind::directory && state_->exchange_allowed &&
        files::exchange_supported()) {
        auto exchanged = exchange_into_place(*place, *temp, seen, state_->reader, outcome);
        if (!exchanged) return std::unexpected(exchanged.error());
        placed = *exchanged;
    }
    if (!placed) {
        if (auto renamed = rename_into_place(*place, *temp, seen, state_->reader, outcome); !renamed) {
            return std::unexpected(renamed.error());
        }
    }

    // What the window now has: the new file as it stands, its change time moved on by the rename.
    const auto now = files::file_info(place->file, false);
    const bool ours = now && same_but_changed(now->identity, *written);
    state_->remember(window, path, seen_now(ours ? now->identity : *written, content_hash(*text)));
    if (auto flushed = files::flush_folder(place->folder); !flushed) return failure(flushed.error());
    return outcome;
}

}  // namespace quillbox::core
