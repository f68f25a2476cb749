// The store's file layer on POSIX systems (Linux): descriptors, fsync, rename, link, kill.
#include "core/file_layer.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <system_error>
#include <utility>
#include <vector>

namespace quillbox::core::files {
namespace {

// Maps an errno value to a kind and a text: ENOENT gives not_found with "No such file or directory
// (os error 2)". Numbers without a kind of their own stay `other`; not_supported is set by
// exchange_files itself.
FileError error_of(int error_number) {
    FileErrorKind kind = FileErrorKind::other;
    if (error_number == ENOENT) kind = FileErrorKind::not_found;
    if (error_number == EEXIST) kind = FileErrorKind::already_exists;
    if (error_number == EFBIG) kind = FileErrorKind::too_large;
    return {kind, std::generic_category().message(error_number) + " (os error " + std::to_string(error_number) + ")"};
}

std::unexpected<FileError> failure(int error_number) { return std::unexpected(error_of(error_number)); }
// Reads errno, so it must come straight after the failed call, before anything else can overwrite
// it.
std::unexpected<FileError> last_failure() { return failure(errno); }

// Closes the descriptor on every way out of a function. It drops the result of close, which suits
// the read-only descriptors it holds here; NewFile checks its own.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

// Times become one count of nanoseconds: 5 s and 20 ns give 5'000'000'020. The size is held at 0
// or above, since a negative one would turn into a huge unsigned number.
FileIdentity identity_of(const struct stat& st) {
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
            static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0)),
            static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
            static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec};
}

FileKind kind_of(mode_t mode) {
    if (S_ISREG(mode)) return FileKind::regular;
    if (S_ISDIR(mode)) return FileKind::directory;
    if (S_ISLNK(mode)) return FileKind::symlink;
    return FileKind::other;
}

FileInfo info_of(const struct stat& st) {
    FileInfo info;
    info.kind = kind_of(st.st_mode);
    info.identity = identity_of(st);
    // The mask drops the file type and keeps the permission, set-id and sticky bits: 0100644
    // becomes 0644.
    info.attributes = {static_cast<std::uint32_t>(st.st_mode & 07777), static_cast<std::int64_t>(st.st_uid),
                       static_cast<std::int64_t>(st.st_gid)};
    info.modified = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    return info;
}

// write may take only part of the bytes: if it takes 6 of 10, the prefix is cut and the next turn
// offers the remaining 4. Empty input succeeds without a call.
FileResult<void> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t put = ::write(fd, bytes.data(), bytes.size());
        if (put < 0) {
            if (errno == EINTR) continue;
            return last_failure();
        }
        if (put == 0) return failure(EIO);  // a write that accepts nothing would loop forever
        bytes.remove_prefix(static_cast<std::size_t>(put));
    }
    return {};
}

}  // namespace

FileError condition_error(Condition condition) {
    switch (condition) {
        case Condition::not_text: return error_of(EILSEQ);
        case Condition::too_many_links: return error_of(ELOOP);
        case Condition::names_taken: return error_of(EEXIST);
        // The system has no words for "not a regular file" (its nearest, "Operation not supported",
        // says nothing of the entry): Quillbox's own, as the entry's kind is not known here.
        case Condition::not_regular: return {FileErrorKind::other, "no es un archivo normal"};
    }
    return error_of(EINVAL);
}

FileResult<FileInfo> file_info(const fs::path& path, bool follow_links) {
    struct stat st {};
    if ((follow_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return last_failure();
    return info_of(st);
}

// Only the last component is examined here; links in the parent folders are left to the system.
FileResult<fs::path> resolve_links(const fs::path& start) {
    fs::path path = start;
    // The bound ends a cycle. A chain of 39 links still resolves; with 40 the loop runs out before
    // the final target is looked at.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        // A missing name ends the walk as a result, not a failure, so a dangling link gives the
        // path it points to.
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        std::error_code ec;
        fs::path next = fs::read_symlink(path, ec);
        if (ec) return failure(ec.value());
        // A relative target counts from the link's own folder: /a/link pointing to b/c gives
        // /a/b/c.
        path = next.is_absolute() ? std::move(next) : path.parent_path() / next;
    }
    return std::unexpected(condition_error(Condition::too_many_links));
}

namespace {

// What stands there instead of a file, said in Spanish; the user sees it in the manager's notice.
FileError not_a_file(mode_t mode) {
    if (S_ISFIFO(mode)) return {FileErrorKind::other, "es una tubería con nombre, no un archivo normal"};
    if (S_ISSOCK(mode)) return {FileErrorKind::other, "es un socket, no un archivo normal"};
    if (S_ISCHR(mode) || S_ISBLK(mode)) return {FileErrorKind::other, "es un dispositivo, no un archivo normal"};
    return condition_error(Condition::not_regular);
}

}  // namespace

FileResult<FileContents> read_file(const fs::path& path, ReadLimits limits) {
    // Non-blocking: opening a FIFO would otherwise wait for a writer. A regular file reads the same.
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) {
        const int error = errno;
        // A socket cannot even be opened; it is no file all the same.
        struct stat st {};
        if (error == ENXIO && ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
            return std::unexpected(not_a_file(st.st_mode));
        }
        return failure(error);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return last_failure();
    if (S_ISDIR(st.st_mode)) return failure(EISDIR);
    if (!S_ISREG(st.st_mode)) return std::unexpected(not_a_file(st.st_mode));
    FileContents file{{}, identity_of(st)};
    if (limits.max_bytes && file.identity.size > *limits.max_bytes) return failure(EFBIG);
    // One read more than the size says, to see the end (the file may have grown meanwhile).
    std::size_t used = 0;
    file.bytes.resize(static_cast<std::size_t>(file.identity.size) + 1);
    for (;;) {
        if (used == file.bytes.size()) file.bytes.resize(file.bytes.size() * 2);
        const ssize_t got = ::read(fd.get(), file.bytes.data() + used, file.bytes.size() - used);
        if (got < 0) {
            if (errno == EINTR) continue;
            return last_failure();
        }
        if (got == 0) break;
        used += static_cast<std::size_t>(got);
        if (limits.max_bytes && used > *limits.max_bytes) return failure(EFBIG);
    }
    file.bytes.resize(used);
    return file;
}

FileResult<void> check_writable(const fs::path& path) {
    // AT_EACCESS tests the effective user and group, the ones a real open would use.
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return last_failure();
    return {};
}

FileResult<NewFile> NewFile::create(const fs::path& path, const FileAttributes* like) {
    // O_EXCL makes creation fail on any existing name, even a dangling link. The umask narrows
    // 0666.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return last_failure();
    // From here the object owns both descriptor and name, so a failed return below closes and
    // removes the file.
    NewFile file(path, fd);
    if (like != nullptr) {
        // A store whose owner may not read it back would be lost to the next load.
        if (::fchmod(fd, static_cast<mode_t>(like->permissions & 07777) | S_IRUSR | S_IWUSR) != 0) return last_failure();
        if (like->owner >= 0 && like->group >= 0 &&
            (static_cast<uid_t>(like->owner) != ::geteuid() || static_cast<gid_t>(like->group) != ::getegid())) {
            // Keeps the owner where we may (as root); otherwise the file becomes ours, as it would
            // be after any editor's save.
            const int owner_kept = ::fchown(fd, static_cast<uid_t>(like->owner), static_cast<gid_t>(like->group));
            static_cast<void>(owner_kept);
        }
    }
    return file;
}

// The moved-from object is left with no handle and keep_ set, so its destructor neither closes nor
// deletes the file now owned by the new one.
NewFile::NewFile(NewFile&& other) noexcept
    : path_(std::move(other.path_)), handle_(std::exchange(other.handle_, -1)), keep_(std::exchange(other.keep_, true)) {}

NewFile::~NewFile() {
    close_handle();
    // Removal goes by name: without keep(), whatever stands at path_ by then is deleted.
    if (!keep_) ::unlink(path_.c_str());
}

void NewFile::close_handle() {
    if (handle_ >= 0) ::close(static_cast<int>(std::exchange(handle_, -1)));
}

FileResult<void> NewFile::write(std::string_view bytes) {
    if (handle_ < 0) return failure(EBADF);
    return write_all(static_cast<int>(handle_), bytes);
}

// Flush first, then fstat while the descriptor is still open, so the size and times include the
// last write. The handle is cleared even if close fails, because Linux has released the number by
// then and a second close could hit another file. The file is still removed later unless keep() is
// called.
FileResult<FileIdentity> NewFile::finish() {
    if (handle_ < 0) return failure(EBADF);
    const int fd = static_cast<int>(handle_);
    struct stat st {};
    if (::fsync(fd) != 0 || ::fstat(fd, &st) != 0) return last_failure();
    // Closing can report a late write error.
    if (::close(static_cast<int>(std::exchange(handle_, -1))) != 0) return last_failure();
    return identity_of(st);
}

FileResult<void> NewFile::rename(const fs::path& to) {
    if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
        // A file system without the flag: the same, with the look and the rename apart.
        if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return last_failure();
        struct stat st {};
        if (::lstat(to.c_str(), &st) == 0) return failure(EEXIST);
        if (::rename(path_.c_str(), to.c_str()) != 0) return last_failure();
    }
    path_ = to;
    return {};
}

bool exchange_supported() { return true; }

FileResult<void> replace_file(const fs::path& from, const fs::path& to) {
    // Both names must be on one file system; across two, rename fails with EXDEV.
    if (::rename(from.c_str(), to.c_str()) != 0) return last_failure();
    return {};
}

FileResult<void> exchange_files(const fs::path& a, const fs::path& b) {
    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) return {};
    const int error = errno;
    // The file system (or an old kernel) has no exchange.
    if (error == EINVAL || error == ENOSYS || error == ENOTSUP) return std::unexpected(FileError{FileErrorKind::not_supported, error_of(error).text});
    return failure(error);
}

FileResult<void> flush_folder(const fs::path& folder) {
    Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) return last_failure();
    // Some file systems cannot flush a folder; the rename itself has happened by then.
    if (::fsync(fd.get()) != 0 && errno != EINVAL) return last_failure();
    return {};
}

FileResult<void> add_link(const fs::path& existing, const fs::path& new_name) {
    // On Linux, link does not follow a symbolic link given as `existing`; the new name would be
    // another name for the link itself.
    if (::link(existing.c_str(), new_name.c_str()) != 0) return last_failure();
    return {};
}

FileResult<void> remove_file(const fs::path& path) {
    if (::unlink(path.c_str()) != 0) return last_failure();
    return {};
}

ProcessId current_process() { return ::getpid(); }

bool process_may_run(ProcessId process) {
    // For kill, 0 and negative numbers mean groups of processes and could seem to be running; a
    // number beyond pid_t would be cut to some other process's.
    if (process <= 0 || process > std::numeric_limits<pid_t>::max()) return false;
    // Signal 0 sends nothing and only checks. EPERM means the process exists but belongs to
    // someone else, so only ESRCH counts as gone.
    return ::kill(static_cast<pid_t>(process), 0) == 0 || errno != ESRCH;
}

std::optional<fs::path> program_file() {
    std::error_code ec;
    auto program = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return program;
}

std::optional<fs::path> account_home() {
    const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 4096);
    passwd entry{};
    passwd* found = nullptr;
    // ERANGE means the entry did not fit, so the buffer doubles until it does.
    while (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
        buffer.resize(buffer.size() * 2);
    }
    // No matching entry is not an error for getpwuid_r; it shows only as a null `found`.
    if (found == nullptr || found->pw_dir == nullptr) return std::nullopt;
    // pw_dir points into the buffer, so it is copied into a path before the buffer goes.
    return fs::path(found->pw_dir);
}

std::optional<fs::path> system_data_home() { return std::nullopt; }

}  // namespace quillbox::core::files
