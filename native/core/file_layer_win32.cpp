// The store's file layer on Windows: UTF-16 paths, handles opened to share with other programs,
// flushed temporary files put in place by MoveFileExW, hard links for the copies kept aside, and
// the system's own words (FormatMessageW) for every failure.
#include "core/file_layer.hpp"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <thread>
#include <utility>

namespace quillbox::core::files {
namespace {

std::string utf8_of(std::wstring_view text) {
    if (text.empty()) return {};
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                           nullptr, nullptr);
    std::string out(static_cast<std::size_t>(std::max(size, 0)), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

// "Access is denied. (os error 5)": the system's sentence, as the POSIX layer gives strerror's.
std::string system_text(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
        reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring words = length > 0 && buffer != nullptr ? std::wstring(buffer, length) : std::wstring();
    if (buffer != nullptr) ::LocalFree(buffer);
    while (!words.empty() && (words.back() == L'\n' || words.back() == L'\r' || words.back() == L' ')) words.pop_back();
    std::string text = words.empty() ? "Error " + std::to_string(code) : utf8_of(words);
    return text + " (os error " + std::to_string(code) + ")";
}

FileError error_of(DWORD code) {
    FileErrorKind kind = FileErrorKind::other;
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) kind = FileErrorKind::not_found;
    if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) kind = FileErrorKind::already_exists;
    if (code == ERROR_FILE_TOO_LARGE) kind = FileErrorKind::too_large;
    return {kind, system_text(code)};
}

std::unexpected<FileError> failure(DWORD code) { return std::unexpected(error_of(code)); }
std::unexpected<FileError> last_failure() { return failure(::GetLastError()); }

class Handle {
public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (valid()) ::CloseHandle(handle_);
    }
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

// Others may read, write, rename and delete the file while Quillbox has it open: a sync tool or
// an editor must never be locked out by the store.
constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE open_existing(const fs::path& path, DWORD access, DWORD flags = 0) {
    return ::CreateFileW(path.c_str(), access, share_all, nullptr, OPEN_EXISTING, flags | FILE_FLAG_BACKUP_SEMANTICS,
                         nullptr);
}

std::int64_t nanoseconds_since_1601(FILETIME time) {
    const auto ticks = (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    return static_cast<std::int64_t>(ticks) * 100;
}

FileIdentity identity_of(const BY_HANDLE_FILE_INFORMATION& info, HANDLE handle) {
    // The change time moves with any change, even when the write time is put back.
    FILE_BASIC_INFO basic{};
    const std::int64_t changed = ::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)
                                     ? static_cast<std::int64_t>(basic.ChangeTime.QuadPart) * 100
                                     : 0;
    return {info.dwVolumeSerialNumber,
            (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow,
            (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow,
            nanoseconds_since_1601(info.ftLastWriteTime), changed};
}

std::chrono::system_clock::time_point time_of(FILETIME time) {
    // 1601-01-01 to 1970-01-01 in 100-nanosecond ticks.
    constexpr std::int64_t unix_epoch_ticks = 116'444'736'000'000'000;
    const std::int64_t ticks = nanoseconds_since_1601(time) / 100 - unix_epoch_ticks;
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(ticks * 100)));
}

std::optional<fs::path> known_folder(REFKNOWNFOLDERID id) {
    wchar_t* folder = nullptr;
    const HRESULT result = ::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &folder);
    std::optional<fs::path> path;
    if (SUCCEEDED(result) && folder != nullptr && folder[0] != L'\0') path = fs::path(folder);
    ::CoTaskMemFree(folder);
    return path;
}

// A replace refused because another program holds the file (a virus scanner, a sync tool, an
// editor that keeps it open) usually goes through a moment later.
bool held_by_another_program(DWORD code) {
    return code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION ||
           code == ERROR_USER_MAPPED_FILE;
}

// An atomic rename over the old file, written through to the disk before it returns. (ReplaceFileW
// would keep the old file's security and creation time, but where it fails halfway it leaves
// files of its own behind; a user's own file in their profile has nothing to keep.)
DWORD put_in_place(const fs::path& from, const fs::path& to) {
    if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return ERROR_SUCCESS;
    }
    return ::GetLastError();
}

}  // namespace

FileError condition_error(Condition condition) {
    switch (condition) {
        case Condition::not_text: return error_of(ERROR_NO_UNICODE_TRANSLATION);
        case Condition::too_many_links: return error_of(ERROR_CANT_RESOLVE_FILENAME);
        case Condition::names_taken: return error_of(ERROR_FILE_EXISTS);
        case Condition::not_regular: return {FileErrorKind::other, "no es un archivo normal"};
    }
    return error_of(ERROR_INVALID_PARAMETER);
}

FileResult<FileInfo> file_info(const fs::path& path, bool follow_links) {
    Handle handle(open_existing(path, FILE_READ_ATTRIBUTES, follow_links ? 0 : FILE_FLAG_OPEN_REPARSE_POINT));
    if (!handle.valid()) return last_failure();
    BY_HANDLE_FILE_INFORMATION by_handle{};
    if (!::GetFileInformationByHandle(handle.get(), &by_handle)) return last_failure();
    FileInfo info;
    const DWORD attributes = by_handle.dwFileAttributes;
    if (!follow_links && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        info.kind = FileKind::symlink;
    } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        info.kind = FileKind::directory;
    } else if ((attributes & FILE_ATTRIBUTE_DEVICE) == 0) {
        info.kind = FileKind::regular;
    }
    info.identity = identity_of(by_handle, handle.get());
    info.attributes.permissions = attributes;
    info.modified = time_of(by_handle.ftLastWriteTime);
    return info;
}

FileResult<fs::path> resolve_links(const fs::path& path) {
    const auto link = file_info(path, false);
    if (!link || link->kind != FileKind::symlink) return path;
    // The system follows the whole chain; a link to a missing file stays as it is.
    Handle handle(open_existing(path, FILE_READ_ATTRIBUTES));
    if (!handle.valid()) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_CANT_RESOLVE_FILENAME) return failure(code);
        return path;
    }
    std::wstring final_path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetFinalPathNameByHandleW(handle.get(), final_path.data(),
                                                         static_cast<DWORD>(final_path.size()), FILE_NAME_NORMALIZED);
        if (length == 0) return last_failure();
        if (length < final_path.size()) {
            final_path.resize(length);
            break;
        }
        final_path.resize(length + 1);
    }
    return fs::path(final_path);
}

FileResult<FileContents> read_file(const fs::path& path, ReadLimits limits) {
    Handle handle(::CreateFileW(path.c_str(), GENERIC_READ, share_all, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!handle.valid()) return last_failure();
    // Only a file on a disk is read: not a pipe or a device.
    if (::GetFileType(handle.get()) != FILE_TYPE_DISK) return std::unexpected(condition_error(Condition::not_regular));
    BY_HANDLE_FILE_INFORMATION by_handle{};
    if (!::GetFileInformationByHandle(handle.get(), &by_handle)) return last_failure();
    FileContents file{{}, identity_of(by_handle, handle.get())};
    if (limits.max_bytes && file.identity.size > *limits.max_bytes) return failure(ERROR_FILE_TOO_LARGE);
    // One read more than the size says, to see the end (the file may have grown meanwhile).
    std::size_t used = 0;
    file.bytes.resize(static_cast<std::size_t>(file.identity.size) + 1);
    for (;;) {
        if (used == file.bytes.size()) file.bytes.resize(file.bytes.size() * 2);
        const auto wanted = static_cast<DWORD>(std::min<std::size_t>(file.bytes.size() - used, 1u << 30));
        DWORD got = 0;
        if (!::ReadFile(handle.get(), file.bytes.data() + used, wanted, &got, nullptr)) return last_failure();
        if (got == 0) break;
        used += got;
        if (limits.max_bytes && used > *limits.max_bytes) return failure(ERROR_FILE_TOO_LARGE);
    }
    file.bytes.resize(used);
    return file;
}

FileResult<void> check_writable(const fs::path& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return last_failure();
    // Windows' own answer for writing to a read-only file or to a folder; a rename over an empty
    // folder would otherwise go through on some file systems.
    if ((attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) != 0) return failure(ERROR_ACCESS_DENIED);
    Handle handle(open_existing(path, FILE_WRITE_DATA));
    // Another program holding the file is no lack of rights: the replace waits for it.
    if (!handle.valid() && ::GetLastError() != ERROR_SHARING_VIOLATION) return last_failure();
    return {};
}

FileResult<NewFile> NewFile::create(const fs::path& path, const FileAttributes* like) {
    // The hidden and archive marks carry over; read-only never does (the store must stay writable).
    DWORD attributes = FILE_ATTRIBUTE_NORMAL;
    if (like != nullptr) {
        const DWORD kept = like->permissions & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);
        if (kept != 0) attributes = kept;
    }
    HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                  CREATE_NEW, attributes, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return last_failure();
    return NewFile(path, reinterpret_cast<std::intptr_t>(handle));
}

NewFile::NewFile(NewFile&& other) noexcept
    : path_(std::move(other.path_)), handle_(std::exchange(other.handle_, -1)), keep_(std::exchange(other.keep_, true)) {}

NewFile::~NewFile() {
    close_handle();
    if (!keep_) ::DeleteFileW(path_.c_str());
}

void NewFile::close_handle() {
    if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(std::exchange(handle_, -1)));
}

FileResult<void> NewFile::write(std::string_view bytes) {
    if (handle_ == -1) return failure(ERROR_INVALID_HANDLE);
    const auto handle = reinterpret_cast<HANDLE>(handle_);
    while (!bytes.empty()) {
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD put = 0;
        if (!::WriteFile(handle, bytes.data(), chunk, &put, nullptr)) return last_failure();
        if (put == 0) return failure(ERROR_WRITE_FAULT);  // a write that accepts nothing would loop forever
        bytes.remove_prefix(put);
    }
    return {};
}

FileResult<FileIdentity> NewFile::finish() {
    if (handle_ == -1) return failure(ERROR_INVALID_HANDLE);
    const auto handle = reinterpret_cast<HANDLE>(handle_);
    BY_HANDLE_FILE_INFORMATION by_handle{};
    if (!::FlushFileBuffers(handle) || !::GetFileInformationByHandle(handle, &by_handle)) return last_failure();
    const FileIdentity identity = identity_of(by_handle, handle);
    handle_ = -1;
    if (!::CloseHandle(handle)) return last_failure();
    return identity;
}

FileResult<void> NewFile::rename(const fs::path& to) {
    // Without MOVEFILE_REPLACE_EXISTING: a name that is taken stays as it is.
    if (!::MoveFileExW(path_.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return last_failure();
    path_ = to;
    return {};
}

bool exchange_supported() { return false; }

FileResult<void> replace_file(const fs::path& from, const fs::path& to) {
    // About three seconds in all, then the system's words for the last refusal.
    constexpr int attempts = 12;
    DWORD code = ERROR_SUCCESS;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        code = put_in_place(from, to);
        if (code == ERROR_SUCCESS) return {};
        if (!held_by_another_program(code)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(25 << attempt, 400)));
    }
    return failure(code);
}

// Windows has no exchange of two names in one step: the store re-checks and replaces instead.
FileResult<void> exchange_files(const fs::path&, const fs::path&) {
    return std::unexpected(FileError{FileErrorKind::not_supported, error_of(ERROR_NOT_SUPPORTED).text});
}

FileResult<void> flush_folder(const fs::path& folder) {
    Handle handle(open_existing(folder, GENERIC_READ | GENERIC_WRITE));
    // Flushing a folder needs rights some folders do not give; the move was written through.
    if (!handle.valid()) return {};
    if (!::FlushFileBuffers(handle.get())) {
        const DWORD code = ::GetLastError();
        if (code != ERROR_ACCESS_DENIED && code != ERROR_INVALID_FUNCTION && code != ERROR_INVALID_PARAMETER) {
            return failure(code);
        }
    }
    return {};
}

FileResult<void> add_link(const fs::path& existing, const fs::path& new_name) {
    if (!::CreateHardLinkW(new_name.c_str(), existing.c_str(), nullptr)) return last_failure();
    return {};
}

FileResult<void> remove_file(const fs::path& path) {
    if (!::DeleteFileW(path.c_str())) return last_failure();
    return {};
}

ProcessId current_process() { return ::GetCurrentProcessId(); }

bool process_may_run(ProcessId process) {
    if (process <= 0 || process > std::numeric_limits<DWORD>::max()) return false;
    HANDLE handle = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(process));
    if (handle == nullptr) return ::GetLastError() != ERROR_INVALID_PARAMETER;
    DWORD status = 0;
    const bool running = !::GetExitCodeProcess(handle, &status) || status == STILL_ACTIVE;
    ::CloseHandle(handle);
    return running;
}

std::optional<fs::path> program_file() {
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
        if (length == 0) return std::nullopt;
        if (length < name.size()) {
            name.resize(length);
            return fs::path(name);
        }
        name.resize(name.size() * 2);
    }
}

std::optional<fs::path> account_home() { return known_folder(FOLDERID_Profile); }

std::optional<fs::path> system_data_home() { return known_folder(FOLDERID_RoamingAppData); }

}  // namespace quillbox::core::files
