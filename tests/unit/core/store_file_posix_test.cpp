// The store on POSIX systems: what only they have or can show (process numbers of dead processes,
// symbolic links, mode bits, another user's rights, a file-size limit, the XDG data home) and the
// system's exact words in the store's failures.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <set>
#include <thread>
#include <cstdlib>
#include <functional>
#include <string>

#include "core/data_folder.hpp"
#include "core/file_layer.hpp"
#include "core/store_file.hpp"
#include "core/store_format.hpp"
#include "posix_child.hpp"
#include "store_test_fixture.hpp"

namespace quillbox::core {
namespace {

namespace fs = std::filesystem;
using testing::empty_store_text;
using testing::failure_of;
using testing::file_names;
using testing::read_file;
using testing::run_in_child;
using testing::sample_store;
using testing::stale_temporaries;
using testing::StoreFileTest;
using testing::TempDir;
using testing::text_of;
using testing::valid_store_text;
using testing::write_file;

TEST_F(StoreFileTest, FirstLoadRemovesOldTemporariesOfDeadProcessesOnly) {
    // The child ends at once and gives a process number that was real and is now dead. _exit()
    // leaves without running the test program's exit handlers or flushing its buffers a second
    // time.
    const pid_t dead = ::fork();
    if (dead == 0) ::_exit(0);
    // Asserted before the wait because a failed fork() gives -1, and waitpid(-1) waits for any
    // child. The wait itself is needed: until it is reaped, an ended child still answers as an
    // existing process, and its temporaries would seem to have a living owner.
    ASSERT_GT(dead, 0);
    ::waitpid(dead, nullptr, 0);
    // The parent of the test program stands for a process that is alive but is not this one.
    auto cases = stale_temporaries(static_cast<std::uint64_t>(dead), static_cast<std::uint64_t>(::getppid()));
    // For an ordinary user, probing process 1 is refused with EPERM. That refusal still proves the
    // process exists, so it must not be read as dead.
    cases.push_back({".snippets.json.1-7.tmp", 11, false});  // init's: always running
    expect_first_load_sweeps(cases);
}

// A process killed right after exchanging its new file with the store leaves the old store under
// its .replaced.tmp name, with that store's (often old) modification time: a version nobody may
// have seen, which the sweep keeps aside unless it is what the store holds now.
TEST_F(StoreFileTest, SweepKeepsAsideTheOldStoreAnExchangeLeftUnjudged) {
    const pid_t dead = ::fork();
    if (dead == 0) ::_exit(0);
    ASSERT_GT(dead, 0);
    ::waitpid(dead, nullptr, 0);
    // Three texts decide the outcome: what the store holds now, another valid store, and one cut
    // short that cannot be parsed.
    const std::string current = text_of(sample_store(2));
    const std::string other = text_of(sample_store(3));
    const std::string broken = "{\"snippets\": [";
    // Each row is one file named after the dead process, such as
    // .snippets.json.<pid>-1.replaced.tmp. The ages of 60 and 9 minutes lie on either side of the
    // age from which the sweep acts. A row added here also has to be added to the expected sets
    // after the load.
    const struct {
        std::string tail;
        std::string bytes;
        int minutes_old;
        std::string kept_as;  // "replaced", "invalid", "" for none
        bool stays;
    } cases[] = {
        {"-1.replaced.tmp", other, 60, "replaced", false},
        {"-2.replaced.tmp", broken, 60, "invalid", false},  // what the store was, readable or not
        {"-3.replaced.tmp", current, 60, "", false},         // the store as it is now
        {"-4.replaced.tmp", other, 9, "", true},             // perhaps still being judged elsewhere
        {"-5.tmp", other, 60, "", false},                    // a new text that never held the store
    };
    write_file(store(), current);
    for (const auto& c : cases) {
        const fs::path file = folder() / (".snippets.json." + std::to_string(dead) + c.tail);
        write_file(file, c.bytes);
        // Set after the write, which would otherwise give the file the present time and make it
        // look too young to sweep.
        fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::minutes(c.minutes_old));
    }
    ASSERT_TRUE(load_store(dirs()).has_value());
    // The copies are compared by what they hold and how often, not by name. The text in other
    // stands in rows -1, -4 and -5, yet exactly one replaced copy may appear: -4 is too young and
    // -5 never was the store.
    std::multiset<std::string> replaced, invalid, left;
    for (const auto& name : file_names(folder())) {
        if (testing::is_backup_name(name, "replaced")) replaced.insert(read_file(folder() / name));
        if (testing::is_backup_name(name, "invalid")) invalid.insert(read_file(folder() / name));
        if (name.ends_with(".tmp")) left.insert(name);
    }
    EXPECT_EQ(replaced, std::multiset<std::string>{other});
    EXPECT_EQ(invalid, std::multiset<std::string>{broken});
    EXPECT_EQ(left, std::multiset<std::string>{".snippets.json." + std::to_string(dead) + "-4.replaced.tmp"});
    // Sweeping must leave the store itself as it was, even with other versions lying beside it.
    EXPECT_EQ(read_file(store()), current);
}

TEST_F(StoreFileTest, WriteFailingMidwayLeavesTheOldStoreWhole) {
    ASSERT_TRUE(save_store(dirs(), sample_store(1)).has_value());
    const std::string before = read_file(store());
    const SnippetStore big = sample_store(200);
    // Makes sure the text is larger than the limit set below; a smaller one would be saved whole
    // and the test would prove nothing.
    ASSERT_GT(text_of(big).size(), 16384U);

    // The limit holds for a whole process, and an ordinary user cannot raise it again once the
    // hard limit is lowered, so the save runs in a child. The body returns the failure as text
    // because an assertion failing in the child would not be counted in this process.
    const auto child = run_in_child({.unprivileged = false, .file_size_limit = 16384}, [&] {
        return failure_of(save_store(dirs(), big));
    });
    // No privileges are dropped here, so a child that could not run is a failure and not a reason
    // to skip.
    ASSERT_FALSE(child.skipped) << *child.skipped;
    EXPECT_EQ(child.output, "File too large (os error 27)");
    EXPECT_EQ(read_file(store()), before);
    // The half-written new file must be gone as well: a save that fails cleans up after itself
    // instead of leaving it for a later sweep.
    EXPECT_EQ(file_names(folder()), std::vector<std::string>{"snippets.json"});
}

TEST_F(StoreFileTest, SymlinkedStoreIsWrittenThroughToItsTarget) {
    // The target has another name and lies in another folder, so a save that works on the link's
    // own path cannot pass by chance.
    const fs::path synced = root() / "synced" / "mis-snippets.json";
    write_file(synced, valid_store_text);
    fs::create_directories(folder());
    fs::create_symlink(synced, store());

    ASSERT_TRUE(load_store(dirs()).has_value());
    ASSERT_TRUE(save_store(dirs(), sample_store()).has_value());
    // Renaming a new file over the link would leave a regular file in its place and the synced
    // file out of date. The save therefore has to find the target first and replace that, and the
    // target's folder must end with no temporary in it.
    EXPECT_TRUE(fs::is_symlink(store()));
    EXPECT_EQ(fs::read_symlink(store()), synced);
    EXPECT_EQ(read_file(synced), text_of(sample_store()));
    EXPECT_EQ(file_names(synced.parent_path()), std::vector<std::string>{"mis-snippets.json"});

    // A link whose target is gone: seeding creates the target.
    fs::remove(synced);
    write_file(demo(), valid_store_text);
    // One snippet shows that the demo's text was used. The link and the new target are then
    // checked apart, since seeding could also have replaced the link with a file.
    EXPECT_EQ(load_store(dirs()).value().snippets.size(), 1U);
    EXPECT_TRUE(fs::is_symlink(store()));
    EXPECT_TRUE(fs::is_regular_file(synced));
}

TEST_F(StoreFileTest, SaveKeepsTheModeOfTheReplacedFileButItsOwnerMayReadAndWriteIt) {
    // The new mode is the old one with read and write added for the owner: 0444 | 0600 is 0644,
    // and both 0200 and 0 become 0600, while 0640 already has both bits and stays. Rights of group
    // and others are carried over unchanged.
    for (const auto& [before, after] : {std::pair{0640, 0640}, {0200, 0600}, {0444, 0644}, {0, 0600}}) {
        SCOPED_TRACE(before);
        fs::remove_all(data_home());
        write_file(store(), valid_store_text);
        fs::permissions(store(), fs::perms(before));
        const auto saved = save_store(dirs(), sample_store());
        // Mode bits do not stop root from writing, so root gets through all four pairs. An
        // ordinary user is refused for 0444 and 0, but not for 0200, which the owner may write
        // though not read.
        if (::geteuid() != 0 && (before & 0200) == 0) {
            EXPECT_FALSE(saved.has_value());  // not writable for its owner: refused as a write would be
            continue;
        }
        ASSERT_TRUE(saved.has_value()) << saved.error();
        EXPECT_EQ(fs::status(store()).permissions(), fs::perms(after));
        EXPECT_EQ(load_store(dirs()).value(), sample_store());
    }
}

// What stands in place of the store and must be neither waited on, nor read whole, nor written
// over: each load fails at once with its text, and a save moves the entry aside without reading it.
TEST_F(StoreFileTest, OnlyARegularFileUpToTheLimitIsReadAndNothingElseIsWrittenOver) {
    // Opening a FIFO to read waits until somebody opens it to write, and nobody will here; a load
    // that simply opened the store would hang.
    const auto fifo = [&] { ASSERT_EQ(::mkfifo(store().c_str(), 0600), 0); };
    // bind() creates the socket's file, and the file stays after the descriptor is closed, which
    // leaves an entry that nobody listens on.
    const auto socket_file = [&] {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", store().c_str());
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    };
    // Reading this device never reaches an end, so a load has to look at the kind before it reads.
    // The link matters too: the load must judge what it leads to, while the save moves the link
    // itself.
    const auto zero_device = [&] { fs::create_symlink("/dev/zero", store()); };
    // resize_file() sets the length without writing the content, so going one byte past the limit
    // costs almost nothing.
    const auto too_large = [&] {
        write_file(store(), "");
        fs::resize_file(store(), max_store_bytes + 1);
    };
    // kept_type is the kind the moved entry must still have. It differs from what the load
    // complains about in the device case, where the entry in the folder is a link.
    const struct {
        const char* name;
        std::function<void()> make;
        std::string load_error;
        fs::file_type kept_type;
    } cases[] = {
        // The notice says in Spanish what stands there (the system's nearest words are "Operation
        // not supported").
        {"a FIFO", fifo, "es una tubería con nombre, no un archivo normal", fs::file_type::fifo},
        {"a socket", socket_file, "es un socket, no un archivo normal", fs::file_type::socket},
        {"/dev/zero through a link", zero_device, "es un dispositivo, no un archivo normal", fs::file_type::symlink},
        {"a file just above the limit", too_large, too_large_text("snippets.json", max_store_bytes + 1),
         fs::file_type::regular},
    };
    // A socket's path must fit a small fixed array with its closing NUL, hence strictly less. With
    // a longer temporary path snprintf() would cut the name and bind() would create a different
    // file.
    ASSERT_TRUE(store().string().size() < sizeof(sockaddr_un::sun_path));
    // The save has two ways to put its file in place, with and without an exchange of names, and
    // both must give the same result.
    for (const bool exchange : {true, false}) {
        allow_exchange(exchange);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (exchange ? " (exchange)" : " (rename)"));
            fs::remove_all(data_home());
            fs::create_directories(folder());
            c.make();
            const auto started = std::chrono::steady_clock::now();
            EXPECT_EQ(failure_of(load_store(dirs(), "main")), c.load_error);
            EXPECT_EQ(failure_of(load_store(dirs(), "main")), c.load_error);  // every time, nothing seeded
            EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));  // it did not wait

            const auto saved = save_store(dirs(), sample_store(), "main");
            ASSERT_TRUE(saved.has_value());
            EXPECT_EQ(read_file(store()), text_of(sample_store()));
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(store())));
            const auto names = file_names(folder());
            // The store and one copy, no temporary. The copy comes first because
            // "snippets.invalid-" sorts before "snippets.json".
            ASSERT_EQ(names.size(), 2U);
            const fs::path kept = folder() / names.front();
            EXPECT_TRUE(names.front().starts_with("snippets.invalid-")) << names.front();
            // The save says which copy it kept, for the window to name it.
            EXPECT_EQ(saved->kept_copy, names.front());
            EXPECT_EQ(saved->kept_kind, "invalid");
            // symlink_status() does not follow the link, so the device case has to show the link
            // itself here and not what it leads to.
            EXPECT_EQ(fs::symlink_status(kept).type(), c.kept_type);
        }
    }
    // The last pass turned the exchange off; this puts it back.
    allow_exchange(true);
    // The device itself must still be there: a save that followed the link and renamed or replaced
    // its target would, run as root, have damaged the system's own file.
    EXPECT_TRUE(fs::is_character_file("/dev/zero"));
}

// Another program replaces the store with marked versions, as editors and sync tools do (write a
// new file, rename it over), while the manager saves as fast as it can. Each version waits until
// a save has replaced it before the next comes: every one must then be found in a kept copy.
TEST_F(StoreFileTest, NoVersionAnotherProgramWritesDuringSavesIsLostWithoutACopy) {
    // The loss being looked for needs the other program's rename to fall between two steps of a
    // save, so many rounds are run to give it the chance.
    constexpr int versions = 1000;
    ASSERT_TRUE(save_store(dirs(), sample_store(1), "main").has_value());
    std::atomic<bool> done{false};
    std::thread other([&] {
        for (int v = 0; v < versions; ++v) {
            SnippetStore marked = sample_store(1);
            // Each version carries its number in the content, which lets the count at the end tell
            // exactly which ones were kept.
            marked.snippets[0].content = "versión " + std::to_string(v);
            const fs::path next = folder() / "other.tmp";
            write_file(next, text_of(marked));
            struct stat st {};
            ::stat(next.c_str(), &st);
            // The inode number was taken just before, under the temporary name, and a rename keeps
            // it. While the store shows that number the version is still in place; a different one
            // means that a save has put its own file there.
            fs::rename(next, store());
            // Until a save has taken it out of the store's place.
            struct stat now {};
            while (::stat(store().c_str(), &now) == 0 && now.st_ino == st.st_ino) std::this_thread::yield();
        }
        done = true;
    });
    int saves = 0;
    // The other thread moves on only when a save takes its version away, so the saves must go on
    // until it says it is done. The flag is read between saves, so the one that took the last
    // version has returned before the copies are counted.
    while (!done) {
        ASSERT_TRUE(save_store(dirs(), sample_store(2), "main").has_value());
        ++saves;
    }
    other.join();
    std::set<std::string> found;
    for (const auto& name : file_names(folder())) {
        if (!name.starts_with("snippets.replaced-")) continue;
        // value() throws when a copy cannot be read, so a version kept only in part fails the test
        // too.
        const SnippetStore kept = read_store_text(read_file(folder() / name)).value();
        for (const auto& snippet : kept.snippets) found.insert(snippet.content);
    }
    int missing = 0;
    // Counted per version and not by the number of copies, because copies of other texts would
    // hide a lost version in a plain total.
    for (int v = 0; v < versions; ++v) missing += found.contains("versión " + std::to_string(v)) ? 0 : 1;
    EXPECT_EQ(missing, 0) << "of " << versions << " versions, over " << saves << " saves";
    std::printf("%d versions written by another program over %d saves: %zu found kept, %d missing\n", versions,
                saves, found.size(), missing);
}

TEST_F(StoreFileTest, PermissionFailuresAsAnUnprivilegedUser) {
    const std::string denied = "Permission denied (os error 13)";
    // Runs in the child, after the failed save, with the child's own rights. It returns the text
    // found when it differs, so a failing case shows what was written.
    const auto store_is = [&](const std::string& expected) {
        std::string what = read_file(store());
        return what == expected ? std::string("unchanged") : "store now holds: " + what;
    };
    // setup runs in the test's own process, which may be root, and body in the unprivileged child.
    // The expected text is whatever the body returned, with " / " between two results.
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
             // The store itself is writable for everybody here, so the refusal can come only from
             // the folder, where no new file can be made.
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
             // Replacing a file by rename needs rights on the folder alone. In a folder open to
             // all, a read-only store would be replaced without complaint, so the save has to
             // check the file's own write permission.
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
             // Here the folder that would hold the data folder is what blocks both calls, and the
             // user gets the store's own sentence in place of the system's words.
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
        // Cases leave folders without write permission, and an ordinary user cannot delete entries
        // from those. The folders get their rights back before the tree is removed.
        if (fs::exists(data_home())) {
            for (const auto& entry : fs::recursive_directory_iterator(data_home())) {
                if (entry.is_directory()) fs::permissions(entry.path(), fs::perms(0755));
            }
            fs::remove_all(data_home());
        }
        c.setup();
        const auto child = run_in_child({.unprivileged = true, .file_size_limit = std::nullopt}, c.body);
        // The child drops its rights only when the test runs as root; where that is not allowed,
        // there is no unprivileged user to check with.
        if (child.skipped) GTEST_SKIP() << *child.skipped;
        EXPECT_EQ(child.output, c.expected);
        if (fs::exists(folder()) && fs::is_directory(folder())) {
            // Whatever failed, no temporary and no copy may stay behind; a folder with nothing in
            // it passes as well, as after the load that could not seed.
            for (const auto& name : file_names(folder())) EXPECT_EQ(name, "snippets.json");
        }
    }
}

// The system's own words reach the user unchanged.
TEST_F(StoreFileTest, FailuresCarryTheSystemsWords) {
    // E2 82 is the beginning of a three-byte UTF-8 character whose last byte is missing. It stands
    // under a key the reader ignores, and the load must refuse it all the same, since the text as
    // a whole has to be valid UTF-8.
    write_file(store(), "{\"snippets\":[], \"x\":\"\xE2\x82\"}");
    EXPECT_EQ(failure_of(load_store(dirs())), "Invalid or incomplete multibyte or wide character (os error 84)");
    fs::remove(store());
    fs::create_directories(store());
    EXPECT_EQ(failure_of(load_store(dirs())), "Is a directory (os error 21)");
    // Unlike a FIFO or a socket, a directory is not moved aside by the save: it is refused and
    // stays in its place.
    EXPECT_EQ(failure_of(save_store(dirs(), sample_store())), "Is a directory (os error 21)");
}

TEST(DataFolder, DataHomeFollowsXdgThenHomeThenPasswordDatabase) {
    // A null pointer stands for a variable or entry that is not set. An empty value counts as
    // unset, and a relative XDG path is passed over, so "relativo/data" gives
    // /home/ana/.local/share. The XDG value is used as it is, while the other two get .local/share
    // added. With none of them usable there is no folder, instead of a guess.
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
        // Streaming a null char pointer is not allowed, so unset values are replaced by a word in
        // the failure text.
        EXPECT_EQ(data_home_from(c.xdg, c.home, c.passwd), c.expected)
            << (c.xdg ? c.xdg : "(unset)") << " " << (c.home ? c.home : "(unset)");
    }
}

TEST(DataFolder, PublicFormsUseTheEnvironment) {
    TempDir tmp;
    const char* old_xdg = std::getenv("XDG_DATA_HOME");
    // Copied into a string because the setenv() below may invalidate what getenv() returned. An
    // empty optional remembers that the variable was not set, which is different from being set to
    // nothing.
    const std::optional<std::string> saved = old_xdg ? std::optional<std::string>(old_xdg) : std::nullopt;
    ::setenv("XDG_DATA_HOME", tmp.path().c_str(), 1);
    const auto path = store_path(system_store_dirs());
    // Both calls are made while the variable points to the temporary folder, and their results are
    // checked only after it is put back: a failing ASSERT leaves the test at once and would
    // otherwise hand the changed environment on to later tests.
    const auto loaded = Store(system_store_dirs).load();
    if (saved) {
        ::setenv("XDG_DATA_HOME", saved->c_str(), 1);
    } else {
        ::unsetenv("XDG_DATA_HOME");
    }
    ASSERT_TRUE(path.has_value()) << path.error();
    EXPECT_EQ(*path, tmp.path() / "Quillbox" / "v2" / "snippets.json");
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    // The folder began empty, so the file can only have come from the load, which creates the
    // store when there is none.
    EXPECT_TRUE(fs::is_regular_file(*path));
}

}  // namespace
}  // namespace quillbox::core
