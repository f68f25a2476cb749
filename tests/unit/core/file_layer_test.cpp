// The file layer's contract, which every system's layer keeps and the store's policy relies on.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "core/file_layer.hpp"
#include "test_support.hpp"

namespace quillbox::core::files {
namespace {

using core::testing::file_names;
using core::testing::read_file;
using core::testing::TempDir;
using core::testing::write_file;

// Three handles share one folder: one is refused, one is dropped unfinished, one is finished and
// kept. The listing at the end is taken after both inner scopes have closed, so it shows what the
// handles' destructors left behind, and a stray file of any name would fail it.
TEST(FileLayer, NewFileIsExclusiveAndGoesAwayUnlessKept) {
    TempDir tmp;
    const fs::path taken = tmp.path() / "taken.json";
    write_file(taken, "antes");
    // Creation must fail on a name in use without touching that file. Reading "antes" back
    // afterwards would catch a layer that truncated the file first and only then noticed it
    // existed.
    const auto refused = NewFile::create(taken);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, FileErrorKind::already_exists);
    EXPECT_FALSE(refused.error().text.empty());
    EXPECT_EQ(read_file(taken), "antes");

    {
        // The scope ends with neither finish() nor keep(), as when a save is abandoned halfway;
        // the half-written file must disappear with its handle.
        auto dropped = NewFile::create(tmp.path() / "dropped.tmp");
        ASSERT_TRUE(dropped.has_value()) << dropped.error().text;
        ASSERT_TRUE(dropped->write("a medias").has_value());
    }
    {
        auto kept = NewFile::create(tmp.path() / "kept.json");
        ASSERT_TRUE(kept.has_value()) << kept.error().text;
        ASSERT_TRUE(kept->write("uno ").has_value());
        ASSERT_TRUE(kept->write("dos").has_value());
        const auto identity = kept->finish();
        ASSERT_TRUE(identity.has_value()) << identity.error().text;
        kept->keep();
        // "uno " is 4 bytes and "dos" is 3, so 7 also proves that the second write went after the
        // first instead of over it.
        EXPECT_EQ(identity->size, 7U);
        // The identity as written is the one the file shows afterwards, and the one read with it.
        EXPECT_EQ(file_info(tmp.path() / "kept.json")->identity, *identity);
        // The qualified name matters: a plain read_file here is the test helper, which hands back
        // the text alone, while the layer's own returns the bytes together with the identity.
        EXPECT_EQ(files::read_file(tmp.path() / "kept.json")->identity, *identity);
    }
    EXPECT_EQ(file_names(tmp.path()), (std::vector<std::string>{"kept.json", "taken.json"}));
    EXPECT_EQ(read_file(tmp.path() / "kept.json"), "uno dos");
}

// A new file renamed goes away under its new name unless kept, and never takes a name in use.
TEST(FileLayer, NewFileRenamedKeepsNoNameOfAnotherFile) {
    TempDir tmp;
    write_file(tmp.path() / "taken.tmp", "de otro");
    {
        auto file = NewFile::create(tmp.path() / "new.tmp");
        ASSERT_TRUE(file.has_value()) << file.error().text;
        ASSERT_TRUE(file->finish().has_value());
        // POSIX rename() silently replaces its target, so the layer has to refuse a name in use by
        // other means. After the refusal the handle must still name new.tmp, or its cleanup would
        // go for the other file.
        const auto refused = file->rename(tmp.path() / "taken.tmp");
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().kind, FileErrorKind::already_exists);
        EXPECT_EQ(file->path(), tmp.path() / "new.tmp");
        // After a rename that worked, the handle has to follow the file to its new name. The
        // listing after the scope proves it: had the handle kept the old path, new.replaced.tmp
        // would still be there.
        ASSERT_TRUE(file->rename(tmp.path() / "new.replaced.tmp").has_value());
        EXPECT_EQ(file_names(tmp.path()), (std::vector<std::string>{"new.replaced.tmp", "taken.tmp"}));
    }
    EXPECT_EQ(file_names(tmp.path()), (std::vector<std::string>{"taken.tmp"}));
    EXPECT_EQ(read_file(tmp.path() / "taken.tmp"), "de otro");
}

TEST(FileLayer, ReadsWholeFilesWithinALimit) {
    TempDir tmp;
    const fs::path file = tmp.path() / "store.json";
    const std::string bytes(100'000, 'x');
    write_file(file, bytes);
    EXPECT_EQ(files::read_file(file)->bytes, bytes);
    // The limit is inclusive: 100,000 bytes are read with a limit of 100,000 and refused with one
    // of 99,999, with an error instead of a shortened text.
    EXPECT_EQ(files::read_file(file, {.max_bytes = 100'000})->bytes, bytes);
    const auto too_large = files::read_file(file, {.max_bytes = 99'999});
    ASSERT_FALSE(too_large.has_value());
    EXPECT_EQ(too_large.error().kind, FileErrorKind::too_large);

    const auto missing = files::read_file(tmp.path() / "missing.json");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind, FileErrorKind::not_found);
    EXPECT_EQ(file_info(tmp.path() / "missing.json").error().kind, FileErrorKind::not_found);
    // A directory is an answer with its own kind, not an error; a missing path is the error
    // not_found.
    EXPECT_EQ(file_info(tmp.path())->kind, FileKind::directory);
    EXPECT_EQ(file_info(file)->kind, FileKind::regular);
}

// Identity tells a changed file apart even at the same size: by its time, or by being another file.
TEST(FileLayer, IdentityChangesWithTheFileAndSurvivesAReplace) {
    TempDir tmp;
    const fs::path store = tmp.path() / "store.json";
    write_file(store, "uno");
    const auto first = file_info(store)->identity;
    EXPECT_EQ(file_info(store)->identity, first);

    write_file(store, "dos");
    // "uno" and "dos" are both three bytes, so the size cannot tell them apart. Moving the time a
    // whole second on keeps the test from depending on how fine the file system's clock is, since
    // two quick writes may get the same time.
    fs::last_write_time(store, fs::last_write_time(store) + std::chrono::seconds(1));
    const auto edited = file_info(store)->identity;
    EXPECT_NE(edited, first);
    // An edit in place with its modification time put back still shows in the change time.
    const auto modified = fs::last_write_time(store);
    // The pause lets the clock behind the change time move on, so the next edit cannot fall on the
    // same tick as the last one.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    write_file(store, "DOS");
    fs::last_write_time(store, modified);
    // This checks the premise of the next line: with size and modification time equal and the file
    // the same, the difference has to come from the change time, which last_write_time() cannot
    // set back.
    EXPECT_EQ(file_info(store)->identity.modified_ns, edited.modified_ns);
    EXPECT_NE(file_info(store)->identity, edited);

    auto next = NewFile::create(tmp.path() / "next.tmp");
    ASSERT_TRUE(next.has_value());
    ASSERT_TRUE(next->write("tres").has_value());
    const auto written = next->finish();
    ASSERT_TRUE(written.has_value());
    ASSERT_TRUE(replace_file(next->path(), store).has_value());
    // keep() comes after the replace has worked. If the replace failed, the ASSERT would leave the
    // test with the handle unkept, and next.tmp would be removed.
    next->keep();
    ASSERT_TRUE(flush_folder(tmp.path()).has_value());
    EXPECT_EQ(read_file(store), "tres");
    // The same file as written; only its change time moved on with the rename.
    const auto placed = file_info(store)->identity;
    EXPECT_EQ(placed.device, written->device);
    EXPECT_EQ(placed.file, written->file);
    EXPECT_EQ(placed.size, written->size);
    EXPECT_EQ(placed.modified_ns, written->modified_ns);
    // Not strictly greater, because the rename may fall on the same clock tick as finish().
    EXPECT_GE(placed.changed_ns, written->changed_ns);
    EXPECT_NE(*written, edited);
    EXPECT_EQ(file_names(tmp.path()), std::vector<std::string>{"store.json"});
}

TEST(FileLayer, LinksAndRemoval) {
    TempDir tmp;
    const fs::path store = tmp.path() / "store.json";
    const fs::path aside = tmp.path() / "store.kept.json";
    write_file(store, "guardado");
    ASSERT_TRUE(add_link(store, aside).has_value());
    EXPECT_EQ(read_file(aside), "guardado");
    // The name is refused even though it already leads to this very file.
    const auto taken = add_link(store, aside);
    ASSERT_FALSE(taken.has_value());
    EXPECT_EQ(taken.error().kind, FileErrorKind::already_exists);

    // Removing one name must leave the data reachable through the other. A second removal of the
    // same name reports not_found and does not pass for success.
    ASSERT_TRUE(remove_file(store).has_value());
    EXPECT_EQ(read_file(aside), "guardado");
    EXPECT_EQ(remove_file(store).error().kind, FileErrorKind::not_found);
    // Without links a path names itself.
    EXPECT_EQ(resolve_links(aside).value(), aside);
}

TEST(FileLayer, ExchangeSwapsTwoNamesOrSaysItCannot) {
    TempDir tmp;
    const fs::path store = tmp.path() / "store.json";
    const fs::path next = tmp.path() / "next.json";
    write_file(store, "viejo");
    write_file(next, "nuevo");
    const auto old_identity = file_info(store).value().identity;
    const auto swapped = exchange_files(next, store);
    // Only this kind of refusal skips the test; a failure of any other kind goes on to the
    // assertion and fails there.
    if (!swapped && swapped.error().kind == FileErrorKind::not_supported) {
        GTEST_SKIP() << "this file system cannot exchange: " << swapped.error().text;
    }
    ASSERT_TRUE(swapped.has_value()) << swapped.error().text;
    EXPECT_EQ(read_file(store), "nuevo");
    EXPECT_EQ(read_file(next), "viejo");
    const auto moved = file_info(next).value().identity;
    EXPECT_EQ(moved.file, old_identity.file);  // the same file, under the other name
    EXPECT_EQ(moved.size, old_identity.size);
    // Both names must exist: a missing one is not an exchange.
    EXPECT_EQ(exchange_files(tmp.path() / "missing.json", store).error().kind, FileErrorKind::not_found);
    EXPECT_EQ(read_file(store), "nuevo");
}

TEST(FileLayer, ProcessAndProgram) {
    EXPECT_GT(current_process(), 0);
    EXPECT_TRUE(process_may_run(current_process()));
    // On POSIX, kill() with process 0 addresses the caller's own group and would succeed, so zero
    // needs an answer of its own.
    EXPECT_FALSE(process_may_run(0));
    const auto program = program_file();
    ASSERT_TRUE(program.has_value());
    // stem() drops an extension such as .exe, so one name serves every system; renaming the test
    // program means changing it here.
    EXPECT_EQ(program->filename().stem(), "quillbox_core_tests");
    EXPECT_EQ(file_info(*program)->kind, FileKind::regular);
}

}  // namespace
}  // namespace quillbox::core::files
