// Loading, seeding and saving the store file in a temporary data home.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <string>

#include "core/data_folder.hpp"
#include "core/store_file.hpp"
#include "core/store_format.hpp"
#include "test_support.hpp"

namespace quillbox::core {
namespace {

namespace fs = std::filesystem;
using testing::ChildSetup;
using testing::file_names;
using testing::read_file;
using testing::run_in_child;
using testing::TempDir;
using testing::write_file;

const std::string empty_store_text = "{\n  \"snippets\": []\n}";
const std::string valid_store_text =
    R"({"snippets":[{"id":"v","abbreviation":";v","content":"válido","name":"","group":"","enabled":true,"created":"","modified":""}]})";

SnippetStore sample_store(std::size_t count = 2) {
    SnippetStore store;
    for (std::size_t i = 0; i < count; ++i) {
        const auto n = std::to_string(i);
        store.snippets.push_back({"id-" + n, ";s" + n, "Línea uno\n\tlínea dos · ñ " + n, "Nombre " + n, "General",
                                  i % 2 == 0, "2026-12-15T10:00:00.000Z", "2026-12-15T10:01:00.000Z"});
    }
    return store;
}

std::string text_of(const SnippetStore& store) { return write_store_text(store).value(); }

// A failure's text, or "succeeded", for results that come back from a child process.
template <class T>
std::string failure_of(const std::expected<T, std::string>& result) {
    return result ? std::string("succeeded") : result.error();
}

// snippets.<kind>-YYYYMMDDTHHMMSSZ.json, or with "-N" before ".json" when that name was taken.
bool is_backup_name(std::string_view name, std::string_view kind = "invalid") {
    const std::string prefix = "snippets." + std::string(kind) + "-";
    if (!name.starts_with(prefix) || !name.ends_with(".json")) return false;
    const std::string_view stamp = name.substr(prefix.size(), 16);
    const auto digits = [](std::string_view text) {
        return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (stamp.size() != 16 || !digits(stamp.substr(0, 8)) || stamp[8] != 'T' || !digits(stamp.substr(9, 6)) ||
        stamp[15] != 'Z') {
        return false;
    }
    std::string_view rest = name.substr(prefix.size() + 16);
    rest.remove_suffix(5);
    return rest.empty() || (rest[0] == '-' && digits(rest.substr(1)));
}

class StoreFileTest : public ::testing::Test {
protected:
    fs::path data_home() const { return tmp_.path() / "data"; }
    fs::path folder() const { return data_home() / "Quillbox" / "v2"; }
    fs::path store() const { return folder() / "snippets.json"; }
    fs::path resources() const { return tmp_.path() / "res"; }
    fs::path demo() const { return resources() / "snippets-demo.json"; }
    StoreDirs dirs() const { return {data_home(), resources()}; }
    const fs::path& root() const { return tmp_.path(); }

private:
    TempDir tmp_;
};

TEST_F(StoreFileTest, FirstLoadSeedsFromTheDemoFileInTheStoreLayout) {
    const std::string demo_text = read_file(fs::path(QUILLBOX_CORE_FIXTURES) / "demo-extra-key.json");
    write_file(demo(), demo_text);

    const auto loaded = load_store(dirs());
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    const SnippetStore expected{{{"d1", ";hola", "Hola,\n\tqué tal", "Saludo", "Correo", true,
                                  "2026-01-01T00:00:00.000Z", "2026-01-02T00:00:00.000Z"},
                                 {"d2", ";adios", "Un saludo · ñ", "Despedida", "Correo", false,
                                  "2026-01-03T00:00:00.000Z", "2026-01-04T00:00:00.000Z"}}};
    EXPECT_EQ(*loaded, expected);
    EXPECT_EQ(read_file(store()), text_of(expected));  // no "color", no "comment", our layout
    EXPECT_EQ(read_file(demo()), demo_text);

    // A present store is only read.
    const auto before = fs::last_write_time(store());
    write_file(demo(), empty_store_text);
    EXPECT_EQ(load_store(dirs()).value(), expected);
    EXPECT_EQ(fs::last_write_time(store()), before);
    EXPECT_EQ(file_names(folder()), std::vector<std::string>{"snippets.json"});
}

TEST_F(StoreFileTest, UnusableDemoSeedsTheEmptyStoreSilently) {
    const struct {
        const char* name;
        std::optional<std::string> demo;
    } cases[] = {
        {"missing", std::nullopt},
        {"malformed", R"({"snippets":[)"},
        {"byte-order mark", "\xEF\xBB\xBF" + empty_store_text},
        {"not UTF-8", "{\"snippets\":[], \"x\":\"\xC3\x28\"}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(data_home());
        fs::remove_all(resources());
        if (c.demo) write_file(demo(), *c.demo);
        const auto loaded = load_store(dirs());
        ASSERT_TRUE(loaded.has_value()) << loaded.error();
        EXPECT_TRUE(loaded->snippets.empty());
        EXPECT_EQ(read_file(store()), empty_store_text);
    }
    // No resource folder known at all.
    fs::remove_all(data_home());
    EXPECT_TRUE(load_store({data_home(), std::nullopt}).value().snippets.empty());
    EXPECT_EQ(read_file(store()), empty_store_text);
}

// Beside the program (a build tree) first, then ../share/quillbox/ (an installed package).
TEST_F(StoreFileTest, DemoIsFoundBesideTheProgramThenInShareQuillbox) {
    const fs::path bin = root() / "usr" / "bin";
    const fs::path beside = bin / "snippets-demo.json";
    const fs::path shared = root() / "usr" / "share" / "quillbox" / "snippets-demo.json";
    const std::string one = R"({"snippets":[{"id":"b","abbreviation":";b","content":"junto","name":"","group":"","enabled":true,"created":"","modified":""}]})";
    const std::string other = R"({"snippets":[{"id":"s","abbreviation":";s","content":"share","name":"","group":"","enabled":true,"created":"","modified":""}]})";
    const struct {
        const char* name;
        bool in_bin;
        bool in_share;
        const char* seeded_id;  // nullptr: the empty store
    } cases[] = {
        {"beside only", true, false, "b"},
        {"share only", false, true, "s"},
        {"both: beside wins", true, true, "b"},
        {"neither", false, false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root() / "usr");
        fs::remove_all(data_home());
        fs::create_directories(bin);
        if (c.in_bin) write_file(beside, one);
        if (c.in_share) write_file(shared, other);
        const auto loaded = load_store({data_home(), bin});
        ASSERT_TRUE(loaded.has_value()) << loaded.error();
        if (c.seeded_id == nullptr) {
            EXPECT_TRUE(loaded->snippets.empty());
        } else {
            ASSERT_EQ(loaded->snippets.size(), 1U);
            EXPECT_EQ(loaded->snippets[0].id, c.seeded_id);
        }
    }
}

TEST_F(StoreFileTest, UnreadableStoreFailsEveryLoadAndStaysAsItIs) {
    const struct {
        const char* name;
        std::string bytes;
        std::string message;  // whole message, or a fragment when it is the JSON library's
    } cases[] = {
        {"zero bytes", "", "no se esperaba el final del texto"},
        {"byte-order mark", "\xEF\xBB\xBF" + valid_store_text, "marca de orden de bytes (BOM), que no se admite en la línea 1, columna 1"},
        {"not UTF-8", "{\"snippets\":[], \"x\":\"\xE2\x82\"}",
         "Invalid or incomplete multibyte or wide character (os error 84)"},
        {"missing field", R"({"snippets":[{"id":"a"}]})", "falta la clave \"abbreviation\" en la línea 1, columna 23"},
    };
    write_file(demo(), valid_store_text);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(store(), c.bytes);
        for (int attempt = 0; attempt < 2; ++attempt) {
            const auto loaded = load_store(dirs());
            ASSERT_FALSE(loaded.has_value());
            EXPECT_NE(loaded.error().find(c.message), std::string::npos) << loaded.error();
        }
        EXPECT_EQ(read_file(store()), c.bytes);
        EXPECT_EQ(file_names(folder()), std::vector<std::string>{"snippets.json"});
    }
}

TEST_F(StoreFileTest, SaveKeepsAnUnreadableStoreAsideBeforeReplacingIt) {
    const std::string first_bad = R"({"snippets":[{"id":"escrito a mano", "enabled":"sí"}]})";
    const std::string second_bad = "{\"snippets\": [";
    write_file(store(), first_bad);
    ASSERT_FALSE(load_store(dirs()).has_value());

    ASSERT_TRUE(save_store(dirs(), sample_store()).has_value());
    EXPECT_EQ(read_file(store()), text_of(sample_store()));
    write_file(store(), second_bad);
    ASSERT_TRUE(save_store(dirs(), sample_store(3)).has_value());
    EXPECT_EQ(read_file(store()), text_of(sample_store(3)));
    EXPECT_EQ(load_store(dirs()).value(), sample_store(3));

    std::vector<std::string> kept;
    for (const auto& name : file_names(folder())) {
        if (name == "snippets.json") continue;
        EXPECT_TRUE(is_backup_name(name)) << name;
        kept.push_back(read_file(folder() / name));
    }
    std::vector<std::string> expected{first_bad, second_bad};
    std::sort(kept.begin(), kept.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(kept, expected);
}

TEST_F(StoreFileTest, SaveReplacesTheStoreItsWindowSawWithoutCopies) {
    write_file(store(), valid_store_text);
    ASSERT_TRUE(load_store(dirs(), "main").has_value());
    ASSERT_TRUE(save_store(dirs(), sample_store(), "main").has_value());
    ASSERT_TRUE(save_store(dirs(), SnippetStore{}, "main").has_value());
    EXPECT_EQ(read_file(store()), empty_store_text);
    EXPECT_EQ(file_names(folder()), std::vector<std::string>{"snippets.json"});

    // An empty list saved is a store: the next load does not seed.
    write_file(demo(), valid_store_text);
    EXPECT_TRUE(load_store(dirs(), "main").value().snippets.empty());
}

// Replaces the file the way editors and sync tools do: a new file renamed over it.
void replace_file(const fs::path& path, std::string_view bytes) {
    const fs::path next = path.parent_path() / "next.tmp";
    write_file(next, bytes);
    fs::rename(next, path);
}

TEST_F(StoreFileTest, SaveFromAWindowThatDidNotSeeTheFileKeepsItAside) {
    const std::string repaired = text_of(sample_store(3));
    const std::string edited = text_of(sample_store(4));
    const struct {
        const char* name;
        std::function<void()> before_save;  // what happens between the start and the save from "main"
        std::vector<std::string> kept;      // "replaced" copies expected beside the store
    } cases[] = {
        {"unreadable at start, repaired while running, quick loads it",
         [&] {
             write_file(store(), "\xEF\xBB\xBF" + valid_store_text);
             ASSERT_FALSE(load_store(dirs(), "main").has_value());
             replace_file(store(), repaired);
             ASSERT_EQ(load_store(dirs(), "quick").value(), sample_store(3));
         },
         {repaired}},
        {"changed by another program while the manager is open",
         [&] {
             write_file(store(), valid_store_text);
             ASSERT_TRUE(load_store(dirs(), "main").has_value());
             replace_file(store(), edited);
         },
         {edited}},
        {"edited in place, same size",
         [&] {
             ASSERT_TRUE(save_store(dirs(), sample_store(3), "main").has_value());
             std::string changed = repaired;
             changed[changed.find("Nombre 0")] = 'n';
             write_file(store(), changed);
             // File times are coarser than a test is fast: date the edit a second later.
             const struct timespec later[2] = {{0, UTIME_OMIT}, {::time(nullptr) + 1, 0}};
             ASSERT_EQ(::utimensat(AT_FDCWD, store().c_str(), later, 0), 0);
         },
         {[&] {
             std::string changed = repaired;
             changed[changed.find("Nombre 0")] = 'n';
             return changed;
         }()}},
        {"never loaded by the saving window", [&] { write_file(store(), edited); }, {edited}},
        {"rewritten with the same bytes by a sync tool",
         [&] {
             write_file(store(), repaired);
             ASSERT_TRUE(load_store(dirs(), "main").has_value());
             replace_file(store(), repaired);
         },
         {}},
        {"quick loads and the manager saves again",
         [&] {
             write_file(store(), repaired);
             ASSERT_TRUE(load_store(dirs(), "main").has_value());
             ASSERT_TRUE(save_store(dirs(), sample_store(2), "main").has_value());
             ASSERT_TRUE(load_store(dirs(), "quick").has_value());
         },
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(data_home());
        c.before_save();
        ASSERT_TRUE(save_store(dirs(), sample_store(1), "main").has_value());
        EXPECT_EQ(read_file(store()), text_of(sample_store(1)));
        std::vector<std::string> kept;
        for (const auto& name : file_names(folder())) {
            if (name == "snippets.json") continue;
            EXPECT_TRUE(is_backup_name(name, "replaced")) << name;
            kept.push_back(read_file(folder() / name));
        }
        EXPECT_EQ(kept, c.kept);
        // The copy is a store of its own: the next save from the same window makes no other.
        ASSERT_TRUE(save_store(dirs(), sample_store(2), "main").has_value());
        EXPECT_EQ(file_names(folder()).size(), c.kept.size() + 1);
    }
}

TEST_F(StoreFileTest, FirstLoadRemovesOldTemporariesOfDeadProcessesOnly) {
    const pid_t dead = ::fork();
    if (dead == 0) ::_exit(0);
    ASSERT_GT(dead, 0);
    ::waitpid(dead, nullptr, 0);
    const auto name = [](pid_t pid, std::string_view tail = "-7.tmp") {
        return ".snippets.json." + std::to_string(pid) + std::string(tail);
    };
    const auto age = [&](const std::string& file, int minutes) {
        const struct timespec times[2] = {{::time(nullptr) - minutes * 60, 0}, {::time(nullptr) - minutes * 60, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (folder() / file).c_str(), times, 0), 0);
    };
    const struct {
        std::string file;
        int minutes_old;
        bool removed;
    } cases[] = {
        {name(dead), 11, true},
        {name(dead, "-123456.tmp"), 60 * 24, true},
        {name(dead, "-8.tmp"), 9, false},         // perhaps still being written on another machine
        {name(::getppid()), 11, false}, // a live process's
        {name(1), 11, false},
        {".snippets.json.x-7.tmp", 60, false},
        {".snippets.json." + std::to_string(dead) + ".tmp", 60, false},
        {".otro.json." + std::to_string(dead) + "-7.tmp", 60, false},
        {"notas.tmp", 60, false},
    };
    write_file(store(), valid_store_text);
    for (const auto& c : cases) {
        write_file(folder() / c.file, "{\"snippets\": [");
        age(c.file, c.minutes_old);
    }
    ASSERT_TRUE(load_store(dirs()).has_value());
    for (const auto& c : cases) EXPECT_EQ(fs::exists(folder() / c.file), !c.removed) << c.file;
}

TEST_F(StoreFileTest, StoreDeletedWhileRunningIsSeededAgain) {
    write_file(demo(), valid_store_text);
    ASSERT_TRUE(save_store(dirs(), sample_store()).has_value());
    fs::remove(store());
    EXPECT_EQ(load_store(dirs()).value().snippets.at(0).content, "válido");
    EXPECT_EQ(read_file(store()), text_of(read_store_text(valid_store_text).value()));
}

TEST_F(StoreFileTest, FolderTroublesGiveTheirTexts) {
    // No data home at all.
    const StoreDirs nowhere{std::nullopt, resources()};
    EXPECT_EQ(failure_of(load_store(nowhere)), "no se pudo localizar APPDATA");
    EXPECT_EQ(failure_of(save_store(nowhere, sample_store())), "no se pudo localizar APPDATA");

    // A file named v2 where the data folder belongs.
    write_file(folder(), "");
    EXPECT_EQ(failure_of(load_store(dirs())), "no se pudo crear el directorio de datos");
    EXPECT_EQ(failure_of(save_store(dirs(), sample_store())), "no se pudo crear el directorio de datos");
    fs::remove(folder());

    // A folder named snippets.json: its attributes read, so nothing is seeded; reading it fails.
    write_file(demo(), valid_store_text);
    fs::create_directories(store());
    EXPECT_EQ(failure_of(load_store(dirs())), "Is a directory (os error 21)");
    EXPECT_EQ(failure_of(save_store(dirs(), sample_store())), "Is a directory (os error 21)");
    EXPECT_TRUE(fs::is_directory(store()));
    EXPECT_EQ(file_names(folder()), std::vector<std::string>{"snippets.json"});
}

TEST_F(StoreFileTest, WriteFailingMidwayLeavesTheOldStoreWhole) {
    ASSERT_TRUE(save_store(dirs(), sample_store(1)).has_value());
    const std::string before = read_file(store());
    const SnippetStore big = sample_store(200);
    ASSERT_GT(text_of(big).size(), 16384U);

    const auto child = run_in_child({.unprivileged = false, .file_size_limit = 16384}, [&] {
        return failure_of(save_store(dirs(), big));
    });
    ASSERT_FALSE(child.skipped) << *child.skipped;
    EXPECT_EQ(child.output, "File too large (os error 27)");
    EXPECT_EQ(read_file(store()), before);
    EXPECT_EQ(file_names(folder()), std::vector<std::string>{"snippets.json"});
}

TEST_F(StoreFileTest, SymlinkedStoreIsWrittenThroughToItsTarget) {
    const fs::path synced = root() / "synced" / "mis-snippets.json";
    write_file(synced, valid_store_text);
    fs::create_directories(folder());
    fs::create_symlink(synced, store());

    ASSERT_TRUE(load_store(dirs()).has_value());
    ASSERT_TRUE(save_store(dirs(), sample_store()).has_value());
    EXPECT_TRUE(fs::is_symlink(store()));
    EXPECT_EQ(fs::read_symlink(store()), synced);
    EXPECT_EQ(read_file(synced), text_of(sample_store()));
    EXPECT_EQ(file_names(synced.parent_path()), std::vector<std::string>{"mis-snippets.json"});

    // A link whose target is gone: seeding creates the target.
    fs::remove(synced);
    write_file(demo(), valid_store_text);
    EXPECT_EQ(load_store(dirs()).value().snippets.size(), 1U);
    EXPECT_TRUE(fs::is_symlink(store()));
    EXPECT_TRUE(fs::is_regular_file(synced));
}

TEST_F(StoreFileTest, SaveKeepsTheModeOfTheReplacedFile) {
    write_file(store(), valid_store_text);
    fs::permissions(store(), fs::perms(0640));
    ASSERT_TRUE(save_store(dirs(), sample_store()).has_value());
    EXPECT_EQ(fs::status(store()).permissions(), fs::perms(0640));
}

TEST_F(StoreFileTest, PermissionFailuresAsAnUnprivilegedUser) {
    const std::string denied = "Permission denied (os error 13)";
    const auto store_is = [&](const std::string& expected) {
        std::string what = read_file(store());
        return what == expected ? std::string("unchanged") : "store now holds: " + what;
    };
    const struct {
        const char* name;
        std::function<void()> setup;
        std::function<std::string()> body;
        std::string expected;
    } cases[] = {
        {"read-only data folder, store missing: load cannot seed",
         [&] { fs::create_directories(folder()); fs::permissions(folder(), fs::perms(0555)); },
         [&] { return failure_of(load_store(dirs())); }, denied},
        {"read-only data folder: save cannot replace",
         [&] {
             write_file(store(), valid_store_text);
             fs::permissions(store(), fs::perms(0666));
             fs::permissions(folder(), fs::perms(0555));
         },
         [&] {
             const std::string saved = failure_of(save_store(dirs(), sample_store()));
             return saved + " / " + store_is(valid_store_text);
         },
         denied + " / unchanged"},
        {"read-only store file: save refuses it",
         [&] {
             write_file(store(), valid_store_text);
             fs::permissions(store(), fs::perms(0444));
             fs::permissions(folder(), fs::perms(0777));
         },
         [&] {
             const std::string saved = failure_of(save_store(dirs(), sample_store()));
             return saved + " / " + store_is(valid_store_text);
         },
         denied + " / unchanged"},
        {"unreadable store file: load fails",
         [&] {
             write_file(store(), valid_store_text);
             fs::permissions(store(), fs::perms(0));
         },
         [&] { return failure_of(load_store(dirs())); }, denied},
        {"product folder read-only, data folder missing",
         [&] {
             fs::create_directories(folder().parent_path());
             fs::permissions(folder().parent_path(), fs::perms(0555));
         },
         [&] {
             const std::string loaded = failure_of(load_store(dirs()));
             return loaded + " / " + failure_of(save_store(dirs(), {}));
         },
         "no se pudo crear el directorio de datos / no se pudo crear el directorio de datos"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (fs::exists(data_home())) {
            for (const auto& entry : fs::recursive_directory_iterator(data_home())) {
                if (entry.is_directory()) fs::permissions(entry.path(), fs::perms(0755));
            }
            fs::remove_all(data_home());
        }
        c.setup();
        const auto child = run_in_child({.unprivileged = true, .file_size_limit = std::nullopt}, c.body);
        if (child.skipped) GTEST_SKIP() << *child.skipped;
        EXPECT_EQ(child.output, c.expected);
        if (fs::exists(folder()) && fs::is_directory(folder())) {
            for (const auto& name : file_names(folder())) EXPECT_EQ(name, "snippets.json");
        }
    }
}

TEST(DataFolder, DataHomeFollowsXdgThenHomeThenPasswordDatabase) {
    const struct {
        const char* xdg;
        const char* home;
        const char* passwd;
        std::optional<fs::path> expected;
    } cases[] = {
        {"/x/data", "/home/ana", "/pw", fs::path("/x/data")},
        {"relativo/data", "/home/ana", "/pw", fs::path("/home/ana/.local/share")},
        {"", "/home/ana", "/pw", fs::path("/home/ana/.local/share")},
        {nullptr, nullptr, "/pw/ana", fs::path("/pw/ana/.local/share")},
        {nullptr, "", "/pw/ana", fs::path("/pw/ana/.local/share")},
        {nullptr, nullptr, nullptr, std::nullopt},
        {nullptr, nullptr, "", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(data_home_from(c.xdg, c.home, c.passwd), c.expected)
            << (c.xdg ? c.xdg : "(unset)") << " " << (c.home ? c.home : "(unset)");
    }
}

TEST(DataFolder, PublicFormsUseTheEnvironment) {
    TempDir tmp;
    const char* old_xdg = std::getenv("XDG_DATA_HOME");
    const std::optional<std::string> saved = old_xdg ? std::optional<std::string>(old_xdg) : std::nullopt;
    ::setenv("XDG_DATA_HOME", tmp.path().c_str(), 1);
    const auto path = store_path(system_store_dirs());
    const auto loaded = load_store(system_store_dirs());
    if (saved) {
        ::setenv("XDG_DATA_HOME", saved->c_str(), 1);
    } else {
        ::unsetenv("XDG_DATA_HOME");
    }
    ASSERT_TRUE(path.has_value()) << path.error();
    EXPECT_EQ(*path, tmp.path() / "Quillbox" / "v2" / "snippets.json");
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    EXPECT_TRUE(fs::is_regular_file(*path));
}

TEST(DemoFile, ShippedDemoReadsAndShowsTheStoreOff) {
    const SnippetStore demo = seed_store(QUILLBOX_RUNTIME_DIR);
    ASSERT_GE(demo.snippets.size(), 8U);
    ASSERT_LE(demo.snippets.size(), 12U);
    const auto any = [&](auto predicate) { return std::any_of(demo.snippets.begin(), demo.snippets.end(), predicate); };
    EXPECT_TRUE(any([](const Snippet& s) { return !s.enabled; }));
    EXPECT_TRUE(any([](const Snippet& s) { return s.content.find("{fecha}") != std::string::npos; }));
    EXPECT_TRUE(any([](const Snippet& s) {
        return s.content.find('\n') != std::string::npos && s.content.find('\t') != std::string::npos;
    }));
    EXPECT_TRUE(any([](const Snippet& s) {
        return s.content.find("ñ") != std::string::npos && s.content.find("á") != std::string::npos &&
               s.content.find("·") != std::string::npos;
    }));
}

}  // namespace
}  // namespace quillbox::core
