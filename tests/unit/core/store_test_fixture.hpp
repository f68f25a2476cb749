#pragma once
// The store tests' shared fixture: a temporary data home and resource folder, sample stores, and
// the names of copies kept aside.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/data_folder.hpp"
#include "core/snippet.hpp"
#include "core/store_file.hpp"
#include "core/store_format.hpp"
#include "test_support.hpp"

namespace quillbox::core::testing {

inline const std::string empty_store_text = "{\n  \"snippets\": []\n}";
// Compact on purpose: it reads as a store but differs from the layout a save produces.
inline const std::string valid_store_text =
    R"({"snippets":[{"id":"v","abbreviation":";v","content":"válido","name":"","group":"","enabled":true,"created":"","modified":""}]})";

// The same count gives an equal store. Even positions are enabled, so a count of 3 gives on, off,
// on.
inline SnippetStore sample_store(std::size_t count = 2) {
    SnippetStore store;
    for (std::size_t i = 0; i < count; ++i) {
        const auto n = std::to_string(i);
        store.snippets.push_back({"id-" + n, ";s" + n, "Línea uno\n\tlínea dos · ñ " + n, "Nombre " + n, "General",
                                  i % 2 == 0, "2026-12-15T10:00:00.000Z", "2026-12-15T10:01:00.000Z"});
    }
    return store;
}

// Throws if the writer refuses the store, which ends the test there.
inline std::string text_of(const SnippetStore& store) { return write_store_text(store).value(); }

// A failure's text, or "succeeded", for results that come back from a child process.
template <class T>
std::string failure_of(const std::expected<T, std::string>& result) {
    return result ? std::string("succeeded") : result.error();
}

// snippets.<kind>-YYYYMMDDTHHMMSSZ.json, or with "-N" before ".json" when that name was taken.
inline bool is_backup_name(std::string_view name, std::string_view kind = "invalid") {
    const std::string prefix = "snippets." + std::string(kind) + "-";
    if (!name.starts_with(prefix) || !name.ends_with(".json")) return false;
    // For "snippets.invalid-20261215T101500Z.json" the prefix is 17 characters and the stamp the
    // 16 after it. A shorter name gives a shorter stamp, and the size check rejects it before any
    // character is indexed.
    const std::string_view stamp = name.substr(prefix.size(), 16);
    const auto digits = [](std::string_view text) {
        return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (stamp.size() != 16 || !digits(stamp.substr(0, 8)) || stamp[8] != 'T' || !digits(stamp.substr(9, 6)) ||
        stamp[15] != 'Z') {
        return false;
    }
    std::string_view rest = name.substr(prefix.size() + 16);
    // The stamp ends in "Z", which ".json" does not contain, so the five characters removed all
    // lie after it.
    rest.remove_suffix(5);
    // "-1" passes, while a lone "-" fails because digits refuses empty text.
    return rest.empty() || (rest[0] == '-' && digits(rest.substr(1)));
}

// One of our temporary files left in the store's folder, how old it is, and whether the first
// load's sweep removes it.
struct StaleTemporary {
    std::string file;
    int minutes_old;
    bool removed;
};

// The sweep's cases on every system, given a process that has ended (`dead`) and one that runs.
inline std::vector<StaleTemporary> stale_temporaries(std::uint64_t dead, std::uint64_t live) {
    const auto name = [](std::uint64_t pid, std::string_view tail = "-7.tmp") {
        return ".snippets.json." + std::to_string(pid) + std::string(tail);
    };
    return {
        {name(dead), 11, true},
        {name(dead, "-123456.tmp"), 60 * 24, true},
        {name(dead, "-8.tmp"), 9, false},  // perhaps still being written on another machine
        {name(live), 11, false},           // a live process's
        {".snippets.json.x-7.tmp", 60, false},
        {".snippets.json." + std::to_string(dead) + ".tmp", 60, false},
        {".otro.json." + std::to_string(dead) + "-7.tmp", 60, false},
        {"notas.tmp", 60, false},
    };
}

class StoreFileTest : public ::testing::Test {
protected:
    // Leaves the files beside a valid store, aged as each case says; the first load sweeps them.
    void expect_first_load_sweeps(const std::vector<StaleTemporary>& cases) {
        write_file(store(), valid_store_text);
        for (const auto& c : cases) {
            write_file(folder() / c.file, "{\"snippets\": [");
            fs::last_write_time(folder() / c.file, fs::file_time_type::clock::now() - std::chrono::minutes(c.minutes_old));
        }
        ASSERT_TRUE(load_store(dirs()).has_value());
        for (const auto& c : cases) EXPECT_EQ(fs::exists(folder() / c.file), !c.removed) << c.file;
    }

    // The fixture's one store, in the folders of the call: what each window saw is kept between
    // calls as the program keeps it.
    std::expected<SnippetStore, std::string> load_store(const StoreDirs& in, std::string_view window = {}) {
        folders_ = in;
        return store_.load(window);
    }
    std::expected<SaveOutcome, std::string> save_store(const StoreDirs& in, const SnippetStore& snippets,
                                                       std::string_view window = {}) {
        folders_ = in;
        return store_.save(snippets, window);
    }
    void allow_exchange(bool allowed) { store_.allow_exchange(allowed); }

    fs::path data_home() const { return tmp_.path() / "data"; }
    fs::path folder() const { return data_home() / "Quillbox" / "v2"; }
    fs::path store() const { return folder() / "snippets.json"; }
    fs::path resources() const { return tmp_.path() / "res"; }
    fs::path demo() const { return resources() / "snippets-demo.json"; }
    StoreDirs dirs() const { return {data_home(), resources()}; }
    const fs::path& root() const { return tmp_.path(); }

private:
    TempDir tmp_;
    StoreDirs folders_;
    Store store_{[this] { return folders_; }};
};

}  // namespace quillbox::core::testing
