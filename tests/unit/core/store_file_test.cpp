// Loading, seeding and saving the store file in a temporary data home: the store's policy, through
// the file layer's contract only, so these run on every system (POSIX-only cases are in
// store_file_posix_test.cpp).
#include <gtest/gtest.h>

#include <thread>

#include <chrono>
#include <functional>
#include <string>

#include "core/data_folder.hpp"
#include "core/file_layer.hpp"
#include "core/store_file.hpp"
#include "core/store_format.hpp"
#include "store_test_fixture.hpp"

namespace quillbox::core {
namespace {

namespace fs = std::filesystem;
using testing::empty_store_text;
using testing::failure_of;
using testing::file_names;
using testing::is_backup_name;
using testing::read_file;
using testing::sample_store;
using testing::StoreFileTest;
using testing::TempDir;
using testing::text_of;
using testing::valid_store_text;
using testing::write_file;

// The demo fixture carries keys the store does not know, so the expected list and
// text_of(expected) show that seeding parses the demo and writes it out afresh instead of copying
// its bytes. The second half then proves that the demo is no longer consulted once a store exists.
TEST_F(StoreFileTest, FirstLoadSeedsFromTheDemoFileInTheStoreLayout) {
    const std::string demo_text = read_file(fs::path(QUILLBOX_CORE_FIXTURES) / "demo-extra-key.json");
    write_file(demo(), demo_text);

    // This is the fixture's wrapper: it points the test's single Store at these folders and then
    // loads. Without a window argument the load runs under the empty window name.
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
    // The demo now holds an empty list, so seeding again would change the result, and a rewrite
    // with equal bytes would still move the modification time.
    write_file(demo(), empty_store_text);
    EXPECT_EQ(load_store(dirs()).value(), expected);
    EXPECT_EQ(fs::last_write_time(store()), before);
    EXPECT_EQ(file_names(folder()), std::vector<std::string>{"snippets.json"});
}

TEST_F(StoreFileTest, UnusableDemoSeedsTheEmptyStoreSilently) {
    const struct {
        const char* name;
        // nullopt means that no demo file is written at all, which is not the same as a file with
        // no bytes.
        std::optional<std::string> demo;
    } cases[] = {
        {"missing", std::nullopt},
        {"malformed", R"({"snippets":[)"},
        {"byte-order mark", "\xEF\xBB\xBF" + empty_store_text},
        {"not UTF-8", "{\"snippets\":[], \"x\":\"\xC3\x28\"}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this wipe, the store seeded by the previous row would be found and loaded, and
        // this row's demo would never be tried. On the first row the folders do not exist yet, and
        // remove_all accepts that.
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
    // Here the folder itself is unknown, whereas the "missing" row names a folder that has no demo
    // in it.
    EXPECT_TRUE(load_store({data_home(), std::nullopt}).value().snippets.empty());
    EXPECT_EQ(read_file(store()), empty_store_text);
}

// Beside the program (a build tree) first, then ../share/quillbox/ (an installed package).
TEST_F(StoreFileTest, DemoIsFoundBesideTheProgramThenInShareQuillbox) {
    const fs::path bin = root() / "usr" / "bin";
    const fs::path beside = bin / "snippets-demo.json";
    const fs::path shared = root() / "usr" / "share" / "quillbox" / "snippets-demo.json";
    // The two demos differ in their snippet's id, "b" or "s", so the id of the seeded snippet
    // tells which file was read.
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
        // bin is made even for rows that put nothing in it: on POSIX a path through bin/..
        // resolves only if bin exists.
        fs::create_directories(bin);
        if (c.in_bin) write_file(beside, one);
        if (c.in_share) write_file(shared, other);
        const auto loaded = load_store({data_home(), bin});
        ASSERT_TRUE(loaded.has_value()) << loaded.error();
        if (c.seeded_id == nullptr) {
            EXPECT_TRUE(loaded->snippets.empty());
        } else {
            // Must be an ASSERT, because indexing an empty vector on the next line would be
            // undefined behaviour.
            ASSERT_EQ(loaded->snippets.size(), 1U);
            EXPECT_EQ(loaded->snippets[0].id, c.seeded_id);
        }
    }
}

// A store that is present but unreadable is an error, never a reason to seed. The load reports why
// and leaves the file for the user, and making a copy is left to the save.
TEST_F(StoreFileTest, UnreadableStoreFailsEveryLoadAndStaysAsItIs) {
    const struct {
        const char* name;
        std::string bytes;
        // In the "missing field" row, column 23 is the brace that closes the snippet object: the
        // inner object opens at column 14, "id" starts at 15, its value takes 20 to 22, and the
        // brace follows.
        std::string message;  // whole message, or a fragment when it is the JSON library's
    } cases[] = {
        {"zero bytes", "", "no se esperaba el final del texto"},
        {"byte-order mark", "\xEF\xBB\xBF" + valid_store_text, "marca de orden de bytes (BOM), que no se admite en la línea 1, columna 1"},
        {"not UTF-8", "{\"snippets\":[], \"x\":\"\xE2\x82\"}", files::condition_error(files::Condition::not_text).text},
        {"missing field", R"({"snippets":[{"id":"a"}]})", "falta la clave \"abbreviation\" en la línea 1, columna 23"},
    };
    // A usable demo lies ready, so a load that wrongly fell back to seeding would succeed and fail
    // the test.
    write_file(demo(), valid_store_text);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(store(), c.bytes);
        // The second attempt shows that a failed load leaves nothing behind that would let the
        // next one pass.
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
    // This text is well-formed JSON but not a store, as "enabled" is a string and keys are absent,
    // while the second one is cut off in mid-array. Both kinds of damage must be kept.
    const std::string first_bad = R"({"snippets":[{"id":"escrito a mano", "enabled":"sí"}]})";
    const std::string second_bad = "{\"snippets\": [";
    write_file(store(), first_bad);
    ASSERT_FALSE(load_store(dirs()).has_value());

    ASSERT_TRUE(save_store(dirs(), sample_store()).has_value());
    EXPECT_EQ(read_file(store()), text_of(sample_store()));
    // No load comes between this write and the save, so the save itself has to notice that the
    // file is unreadable.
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
    // Name order need not be save order. If both copies get the same second, the later one has
    // "-N" before ".json", and '-' sorts ahead of '.', so the contents are compared as a sorted
    // set.
    std::sort(kept.begin(), kept.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(kept, expected);
}

TEST_F(StoreFileTest, SaveReplacesTheStoreItsWindowSawWithoutCopies) {
    write_file(store(), valid_store_text);
    ASSERT_TRUE(load_store(dirs(), "main").has_value());
    ASSERT_TRUE(save_store(dirs(), sample_store(), "main").has_value());
    // The window's own save counts as having seen the file, so this second save needs no load in
    // between and still sets nothing aside.
    ASSERT_TRUE(save_store(dirs(), SnippetStore{}, "main").has_value());
    EXPECT_EQ(read_file(store()), empty_store_text);
    EXPECT_EQ(file_names(folder()), std::vector<std::string>{"snippets.json"});

    // An empty list saved is a store: the next load does not seed.
    write_file(demo(), valid_store_text);
    EXPECT_TRUE(load_store(dirs(), "main").value().snippets.empty());
}

// Replaces the file the way editors and sync tools do: a new file renamed over it.
void replace_file(const fs::path& path, std::string_view bytes) {
    // The new file is made in the same folder so that the rename stays within one file system, and
    // the rename uses up its name, so no extra entry shows in later folder listings.
    const fs::path next = path.parent_path() / "next.tmp";
    write_file(next, bytes);
    fs::rename(next, path);
}

// Each row brings the store into some state and then saves from "main". If the file on disk is not
// what "main" last loaded or saved, its bytes must survive in a "replaced" copy; otherwise no copy
// may appear.
TEST_F(StoreFileTest, SaveFromAWindowThatDidNotSeeTheFileKeepsItAside) {
    // These texts hold three and four snippets while the checked saves write one and two, so a
    // kept copy cannot be mistaken for saved output.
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
             // The load by "quick" succeeds, but it must not count as "main" having seen the
             // repaired file.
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
             // Turning "Nombre 0" into "nombre 0" changes one byte and keeps the length, so the
             // file size gives no hint of the edit.
             changed[changed.find("Nombre 0")] = 'n';
             write_file(store(), changed);
             // File times are coarser than a test is fast: date the edit a second later.
             fs::last_write_time(store(), fs::last_write_time(store()) + std::chrono::seconds(1));
         },
         {[&] {
             // Built again here because the expected copies are computed with the table, before
             // before_save has run.
             std::string changed = repaired;
             changed[changed.find("Nombre 0")] = 'n';
             return changed;
         }()}},
        {"edited in place, same size, its modification time put back",
         [&] {
             ASSERT_TRUE(save_store(dirs(), sample_store(3), "main").has_value());
             const auto modified = fs::last_write_time(store());
             std::string changed = repaired;
             changed[changed.find("Nombre 1")] = 'n';
             std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a change time of its own
             write_file(store(), changed);
             // Size and modification time now both match what "main" saved, so a check of those
             // two alone would miss the edit.
             fs::last_write_time(store(), modified);
         },
         {[&] {
             std::string changed = repaired;
             changed[changed.find("Nombre 1")] = 'n';
             return changed;
         }()}},
        {"never loaded by the saving window", [&] { write_file(store(), edited); }, {edited}},
        {"rewritten with the same bytes by a sync tool",
         [&] {
             write_file(store(), repaired);
             ASSERT_TRUE(load_store(dirs(), "main").has_value());
             // The file is a new one but its bytes are those "main" loaded, so nothing would be
             // lost and no copy is due.
             replace_file(store(), repaired);
         },
         {}},
        {"quick loads and the manager saves again",
         [&] {
             write_file(store(), repaired);
             ASSERT_TRUE(load_store(dirs(), "main").has_value());
             ASSERT_TRUE(save_store(dirs(), sample_store(2), "main").has_value());
             // A load by "quick" must not disturb the record of what "main" last wrote.
             ASSERT_TRUE(load_store(dirs(), "quick").has_value());
         },
         {}},
    };
    // Both ways of replacing the store: the exchange, and the re-check before a rename where the
    // file system has no exchange.
    for (const bool exchange : {true, false}) {
    allow_exchange(exchange);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (exchange ? " (exchange)" : " (rename)"));
        // Only the files start afresh for each row; the fixture's Store object is the same
        // throughout the test.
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
        // The one added is snippets.json itself: a row that keeps {edited} expects two files, and
        // a row that keeps none expects one.
        EXPECT_EQ(file_names(folder()).size(), c.kept.size() + 1);
    }
    }
    allow_exchange(true);
}

TEST_F(StoreFileTest, StoreDeletedWhileRunningIsSeededAgain) {
    write_file(demo(), valid_store_text);
    ASSERT_TRUE(save_store(dirs(), sample_store()).has_value());
    fs::remove(store());
    // "válido" can only come from the demo, since the deleted store's snippets had the sample
    // text. at(0) throws on an empty list instead of reading past it.
    EXPECT_EQ(load_store(dirs()).value().snippets.at(0).content, "válido");
    // The demo is read and written again for the comparison, because the seeded file has the
    // store's layout and not the demo's single line.
    EXPECT_EQ(read_file(store()), text_of(read_store_text(valid_store_text).value()));
}

TEST_F(StoreFileTest, FolderTroublesGiveTheirTexts) {
    // No data home at all.
    const StoreDirs nowhere{std::nullopt, resources()};
    // failure_of turns an unexpected success into "succeeded", so the comparison fails with a
    // readable text.
    EXPECT_EQ(failure_of(load_store(nowhere)), "no se pudo localizar APPDATA");
    EXPECT_EQ(failure_of(save_store(nowhere, sample_store())), "no se pudo localizar APPDATA");

    // A file named v2 where the data folder belongs.
    write_file(folder(), "");
    EXPECT_EQ(failure_of(load_store(dirs())), "no se pudo crear el directorio de datos");
    EXPECT_EQ(failure_of(save_store(dirs(), sample_store())), "no se pudo crear el directorio de datos");
    // The file has to go before a real folder can be created under the same name.
    fs::remove(folder());

    // A folder named snippets.json: its attributes read, so nothing is seeded; reading it fails.
    write_file(demo(), valid_store_text);
    fs::create_directories(store());
    // The wording is taken from the file layer because the error for reading a folder may differ
    // between systems.
    const std::string layer_says = files::read_file(store()).error().text;
    EXPECT_EQ(failure_of(load_store(dirs())), layer_says);
    EXPECT_EQ(failure_of(save_store(dirs(), sample_store())), layer_says);
    EXPECT_TRUE(fs::is_directory(store()));
    EXPECT_EQ(file_names(folder()), std::vector<std::string>{"snippets.json"});
}

TEST(DemoFile, ShippedDemoReadsAndShowsTheStoreOff) {
    const SnippetStore demo = seed_store(QUILLBOX_RUNTIME_DIR);
    // The lower bound also catches an empty result, so a demo that yields nothing stops the test
    // here.
    ASSERT_GE(demo.snippets.size(), 8U);
    ASSERT_LE(demo.snippets.size(), 12U);
    const auto any = [&](auto predicate) { return std::any_of(demo.snippets.begin(), demo.snippets.end(), predicate); };
    EXPECT_TRUE(any([](const Snippet& s) { return !s.enabled; }));
    EXPECT_TRUE(any([](const Snippet& s) { return s.content.find("{fecha}") != std::string::npos; }));
    // Both characters must occur in the same snippet, not merely somewhere in the demo.
    EXPECT_TRUE(any([](const Snippet& s) {
        return s.content.find('\n') != std::string::npos && s.content.find('\t') != std::string::npos;
    }));
    EXPECT_TRUE(any([](const Snippet& s) {
        // The searches use strings because these characters take more than one byte in UTF-8 and
        // do not fit in a char.
        return s.content.find("ñ") != std::string::npos && s.content.find("á") != std::string::npos &&
               s.content.find("·") != std::string::npos;
    }));
}

}  // namespace
}  // namespace quillbox::core
