// The store on Windows: where it lives, what happens when another program holds it, the temporary
// files of dead processes, and the system's own words for failures.
#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "core/data_folder.hpp"
#include "core/file_layer.hpp"
#include "core/store_file.hpp"
#include "store_test_fixture.hpp"

namespace quillbox::core {
namespace {

namespace fs = std::filesystem;
using testing::failure_of;
using testing::file_names;
using testing::read_file;
using testing::sample_store;
using testing::stale_temporaries;
using testing::StoreFileTest;
using testing::text_of;
using testing::valid_store_text;
using testing::write_file;

// Another program's handle on the file that lets others read it but not replace it, as a scanner
// or an editor holds it.
class HeldFile {
public:
    explicit HeldFile(const fs::path& path)
        : handle_(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr)) {}
    ~HeldFile() { release(); }
    bool held() const { return handle_ != INVALID_HANDLE_VALUE; }
    void release() {
        if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE handle_;
};

TEST(DataFolderWin32, StoreLivesInTheRoamingApplicationDataFolder) {
    wchar_t* roaming = nullptr;
    ASSERT_TRUE(SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &roaming)));
    const fs::path expected_home(roaming);
    ::CoTaskMemFree(roaming);

    const StoreDirs dirs = system_store_dirs();
    ASSERT_TRUE(dirs.data_home.has_value());
    EXPECT_EQ(*dirs.data_home, expected_home);
    const auto path = store_path(dirs);
    ASSERT_TRUE(path.has_value()) << path.error();
    EXPECT_EQ(*path, expected_home / L"Quillbox" / L"v2" / L"snippets.json");
    EXPECT_TRUE(fs::is_directory(path->parent_path()));

    wchar_t program[MAX_PATH];
    ASSERT_GT(::GetModuleFileNameW(nullptr, program, MAX_PATH), 0u);
    ASSERT_TRUE(dirs.resource_dir.has_value());
    EXPECT_EQ(*dirs.resource_dir, fs::path(program).parent_path());
}

TEST_F(StoreFileTest, NonAsciiFolderNamesAreWrittenAndReadBack) {
    const StoreDirs accented{root() / L"datos de Begoña · ñ", resources()};
    const auto saved = save_store(accented, sample_store(3));
    ASSERT_TRUE(saved.has_value()) << saved.error();
    const auto loaded = load_store(accented);
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    EXPECT_EQ(text_of(*loaded), text_of(sample_store(3)));
}

// A scanner or sync tool lets go of the file a moment later: the save waits for it.
TEST_F(StoreFileTest, ReplaceRefusedForAMomentIsRetried) {
    ASSERT_TRUE(save_store(dirs(), sample_store(1)).has_value());
    HeldFile holder(store());
    ASSERT_TRUE(holder.held());
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        holder.release();
    });
    const auto saved = save_store(dirs(), sample_store(2));
    release.join();
    ASSERT_TRUE(saved.has_value()) << saved.error();
    EXPECT_EQ(read_file(store()), text_of(sample_store(2)));
    EXPECT_EQ(file_names(folder()), std::vector<std::string>{"snippets.json"});
}

// Held for good: the save fails in the system's words, the old file stays whole, and no
// temporary file is left behind. The page keeps the newer list and saves it again later.
TEST_F(StoreFileTest, ReplaceRefusedForLongFailsWithTheSystemsWordsAndKeepsTheOldFile) {
    ASSERT_TRUE(save_store(dirs(), sample_store(1)).has_value());
    HeldFile holder(store());
    ASSERT_TRUE(holder.held());
    const auto started = std::chrono::steady_clock::now();
    const std::string failure = failure_of(save_store(dirs(), sample_store(2)));
    const auto waited = std::chrono::steady_clock::now() - started;
    holder.release();
    EXPECT_NE(failure, "succeeded");
    // "<the system's sentence> (os error N)" with N one of the codes for a held file.
    const auto code_at = failure.rfind(" (os error ");
    ASSERT_NE(code_at, std::string::npos) << failure;
    EXPECT_GT(code_at, 0u) << failure;
    const std::string code = failure.substr(code_at + 11, failure.size() - code_at - 12);
    EXPECT_TRUE(code == "5" || code == "32") << failure;
    EXPECT_GE(waited, std::chrono::milliseconds(500));
    EXPECT_EQ(read_file(store()), text_of(sample_store(1)));
    EXPECT_EQ(file_names(folder()), std::vector<std::string>{"snippets.json"});
    // Once it is free again, the newer list goes in.
    ASSERT_TRUE(save_store(dirs(), sample_store(2)).has_value());
    EXPECT_EQ(read_file(store()), text_of(sample_store(2)));
}

// The copy kept aside shares the old file's contents through a second name.
TEST_F(StoreFileTest, StoreNeverSeenIsKeptAsideByAHardLink) {
    write_file(store(), valid_store_text);
    ASSERT_TRUE(save_store(dirs(), sample_store(1), "main").has_value());
    std::vector<std::string> kept;
    for (const auto& name : file_names(folder())) {
        if (name != "snippets.json") kept.push_back(name);
    }
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(testing::is_backup_name(kept[0], "replaced")) << kept[0];
    EXPECT_EQ(read_file(folder() / kept[0]), valid_store_text);
    EXPECT_EQ(read_file(store()), text_of(sample_store(1)));
}

TEST_F(StoreFileTest, FirstLoadRemovesOldTemporariesOfDeadProcessesOnly) {
    // A process that has ended: its number is free again (or names a process that is not Quillbox,
    // which the age rule covers).
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    wchar_t command[] = L"cmd.exe /c exit";
    ASSERT_TRUE(::CreateProcessW(nullptr, command, nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                                 &startup, &process));
    ::WaitForSingleObject(process.hProcess, INFINITE);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    const auto dead = process.dwProcessId;
    expect_first_load_sweeps(stale_temporaries(dead, ::GetCurrentProcessId()));
}

TEST_F(StoreFileTest, FailuresCarryTheSystemsWords) {
    const auto missing = files::read_file(root() / "no-such-file.json");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind, files::FileErrorKind::not_found);
    EXPECT_TRUE(missing.error().text.ends_with(" (os error 2)")) << missing.error().text;
    EXPECT_GT(missing.error().text.size(), std::string(" (os error 2)").size() + 3) << missing.error().text;

    fs::create_directories(store());
    const std::string failure = failure_of(save_store(dirs(), sample_store()));
    EXPECT_TRUE(failure.ends_with(" (os error 5)")) << failure;
}

}  // namespace
}  // namespace quillbox::core
