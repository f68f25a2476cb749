#pragma once
// The operating system's side of the store file: the few file and process calls that the store
// (store_file.cpp) and the data folder (data_folder.cpp) make, so that their policy stays portable.
// One implementation per system, with these declarations: file_layer_posix.cpp (Linux) and
// file_layer_win32.cpp (Windows). Every failure carries the system's own words and number.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quillbox::core::files {

namespace fs = std::filesystem;

// What the store's policy tells apart; anything else is `other`, with its text.
enum class FileErrorKind { other, not_found, already_exists, too_large, not_supported };

struct FileError {
    FileErrorKind kind = FileErrorKind::other;
    std::string text;  // the system's words with the number: "Permission denied (os error 13)"
};

template <class T>
using FileResult = std::expected<T, FileError>;

// Conditions the store reports in the system's words although no call failed.
enum class Condition {
    not_text,        // bytes that are not UTF-8
    too_many_links,  // a chain of symbolic links that does not end
    names_taken,     // every name tried for a new file exists
    not_regular,     // a FIFO, a device, a socket where a file's bytes were to be read
};
FileError condition_error(Condition condition);

// Enough to tell that a file was changed behind our back: which file (device and number, or
// volume and index), its size, its modification time, and the time of its last change of any
// kind (POSIX ctime: a program can set the modification time back, not this one; 0 where the
// system has no such time).
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t file = 0;
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;

    bool operator==(const FileIdentity&) const = default;
};

// What a replacing file takes over from the file it replaces. Its meaning is the layer's own
// (POSIX: mode bits, owner and group).
struct FileAttributes {
    std::uint32_t permissions = 0;
    std::int64_t owner = -1;
    std::int64_t group = -1;
};

enum class FileKind { regular, directory, symlink, other };

struct FileInfo {
    FileKind kind = FileKind::other;
    FileIdentity identity;
    FileAttributes attributes;
    std::chrono::system_clock::time_point modified;
};

// The file at path; with follow_links false, a symbolic link itself. not_found when it is missing.
FileResult<FileInfo> file_info(const fs::path& path, bool follow_links = true);

// The file a path finally names after following symbolic links; it need not exist.
FileResult<fs::path> resolve_links(const fs::path& path);

struct ReadLimits {
    std::optional<std::uint64_t> max_bytes;  // a larger file fails with too_large, unread
};

struct FileContents {
    std::string bytes;
    FileIdentity identity;  // of the file as opened
};

// The whole file, read to its end even when it grew since it was opened. Only a regular file is
// read: opening never waits (a FIFO with no writer), and anything but a file fails with
// not_regular (a folder with the system's own "is a directory").
FileResult<FileContents> read_file(const fs::path& path, ReadLimits limits = {});

// Whether this process may replace the file's contents (its own rights, not the folder's).
FileResult<void> check_writable(const fs::path& path);

// A file created by this process that did not exist before, open for writing. Removed again when
// it goes out of scope unless keep() was called (after it was moved into place).
class NewFile {
public:
    // Fails with already_exists when the name is taken. With `like`, the file gets those attributes
    // (the owner only where the system lets this process give it), and its owner may always read
    // and write it.
    static FileResult<NewFile> create(const fs::path& path, const FileAttributes* like = nullptr);

    NewFile(NewFile&& other) noexcept;
    NewFile& operator=(NewFile&&) = delete;
    NewFile(const NewFile&) = delete;
    ~NewFile();

    const fs::path& path() const { return path_; }
    FileResult<void> write(std::string_view bytes);
    // Flushes the bytes to the disk and closes the file; its identity as written.
    FileResult<FileIdentity> finish();
    // Another name for the file, in place of the one it has; removed under that name unless kept.
    // Fails with already_exists when that name is taken: nothing is replaced.
    FileResult<void> rename(const fs::path& to);
    void keep() { keep_ = true; }

private:
    NewFile(fs::path path, std::intptr_t handle) : path_(std::move(path)), handle_(handle) {}
    void close_handle();

    fs::path path_;
    std::intptr_t handle_ = -1;  // the system's handle (a descriptor, a HANDLE); -1 for none
    bool keep_ = false;
};

// Puts `from` in the place of `to`, atomically: a reader sees the old file or the new one, never
// a mix. Durable once flush_folder has run on the folder.
FileResult<void> replace_file(const fs::path& from, const fs::path& to);

// Swaps two existing names in one step: each then names the file the other named, and no reader
// ever finds either name missing. not_supported where the system or the file system cannot (the
// caller then replaces the file instead).
FileResult<void> exchange_files(const fs::path& a, const fs::path& b);
// False where exchange_files is never supported (then a caller need not prepare for it).
bool exchange_supported();

// Writes the folder's entries to the disk (after a replace); nothing where the system needs no
// such step or the file system cannot do it.
FileResult<void> flush_folder(const fs::path& folder);

// A second name for the file, sharing its contents; already_exists when the name is taken.
FileResult<void> add_link(const fs::path& existing, const fs::path& new_name);

FileResult<void> remove_file(const fs::path& path);

using ProcessId = std::int64_t;
ProcessId current_process();
// False only when the system says no such process runs here.
bool process_may_run(ProcessId process);

// The running program's file, when the system tells.
std::optional<fs::path> program_file();
// The home folder the account database gives this user, when it has one.
std::optional<fs::path> account_home();
// The system's own folder for a user's application data, where it has one (Windows: the roaming
// application-data folder); none where the XDG rules apply.
std::optional<fs::path> system_data_home();

}  // namespace quillbox::core::files
