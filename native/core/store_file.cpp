#include "core/store_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <signal.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <utility>

#include "core/store_format.hpp"
#include "core/utf8.hpp"

namespace quillbox::core {
namespace {

namespace fs = std::filesystem;

std::unexpected<std::string> os_failure(int error_number) { return std::unexpected(os_error_text(error_number)); }

class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    // Closing can report a late write error, so it is checked where it matters.
    int close() { return ::close(std::exchange(fd_, -1)); }

private:
    int fd_;
};

// Device, inode, size and modification time: enough to tell that a file was changed behind our back.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t mtime_sec = 0;
    std::int64_t mtime_nsec = 0;

    bool operator==(const FileIdentity&) const = default;
};

FileIdentity identity_of(const struct stat& st) {
    return {st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

std::size_t content_hash(std::string_view bytes) { return std::hash<std::string_view>{}(bytes); }

// The store file as one window last had it: served to it whole and valid, or written for it.
struct SeenFile {
    FileIdentity identity;
    std::size_t hash = 0;
};

// What each window last saw, by window and by the path the file was reached by. One record per
// window, because one window's load says nothing about the list another window holds.
class SeenStores {
public:
    void remember(std::string_view window, const fs::path& path, SeenFile seen) {
        std::lock_guard lock(mutex_);
        seen_[key(window, path)] = seen;
    }
    void forget(std::string_view window, const fs::path& path) {
        std::lock_guard lock(mutex_);
        seen_.erase(key(window, path));
    }
    std::optional<SeenFile> find(std::string_view window, const fs::path& path) {
        std::lock_guard lock(mutex_);
        const auto found = seen_.find(key(window, path));
        if (found == seen_.end()) return std::nullopt;
        return found->second;
    }

private:
    static std::pair<std::string, std::string> key(std::string_view window, const fs::path& path) {
        return {std::string(window), path.native()};
    }
    std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, SeenFile> seen_;
};

SeenStores& seen_stores() {
    static SeenStores stores;
    return stores;
}

struct FileBytes {
    std::string bytes;
    struct stat status {};
};

// On failure: the error number.
std::expected<FileBytes, int> read_whole(const fs::path& path) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return std::unexpected(errno);
    FileBytes file;
    if (::fstat(fd.get(), &file.status) != 0) return std::unexpected(errno);
    // One read more than the size says, to see the end (the file may have grown meanwhile).
    std::size_t used = 0;
    file.bytes.resize(static_cast<std::size_t>(std::max<off_t>(file.status.st_size, 0)) + 1);
    for (;;) {
        if (used == file.bytes.size()) file.bytes.resize(file.bytes.size() * 2);
        const ssize_t got = ::read(fd.get(), file.bytes.data() + used, file.bytes.size() - used);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        if (got == 0) break;
        used += static_cast<std::size_t>(got);
    }
    file.bytes.resize(used);
    return file;
}

std::expected<SnippetStore, std::string> decode_store(std::string_view bytes) {
    if (!is_valid_utf8(bytes)) return os_failure(EILSEQ);
    return read_store_text(bytes);
}

// Follows symbolic links to the file they finally name, which need not exist yet.
std::expected<fs::path, std::string> final_target(fs::path path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        std::error_code ec;
        fs::path next = fs::read_symlink(path, ec);
        if (ec) return std::unexpected(os_error_text(ec.value()));
        path = next.is_absolute() ? std::move(next) : path.parent_path() / next;
    }
    return os_failure(ELOOP);
}

std::expected<void, int> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t put = ::write(fd, bytes.data(), bytes.size());
        if (put < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        if (put == 0) return std::unexpected(EIO);  // a write that accepts nothing would loop forever
        bytes.remove_prefix(static_cast<std::size_t>(put));
    }
    return {};
}

// A new file beside the store, removed again unless it was renamed into place.
class TempFile {
public:
    static std::expected<TempFile, int> create_in(const fs::path& folder, const fs::path& for_name) {
        static std::atomic<unsigned> counter{0};
        for (int attempt = 0; attempt < 100; ++attempt) {
            const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
            // Built with append: GCC 12 warns falsely (-Wrestrict) on a chain of string additions.
            std::string name = ".";
            name.append(for_name.filename().string()).append(".").append(std::to_string(::getpid())).append("-");
            name.append(std::to_string(counter.fetch_add(1) ^ static_cast<unsigned>(now))).append(".tmp");
            fs::path path = folder / name;
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd >= 0) return TempFile(std::move(path), fd);
            if (errno != EEXIST) return std::unexpected(errno);
        }
        return std::unexpected(EEXIST);
    }
    TempFile(TempFile&& other) noexcept
        : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)), placed_(other.placed_) {
        other.placed_ = true;
    }
    TempFile& operator=(TempFile&&) = delete;
    ~TempFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!placed_) ::unlink(path_.c_str());
    }
    int fd() const { return fd_; }
    const fs::path& path() const { return path_; }
    int close() { return ::close(std::exchange(fd_, -1)); }
    void placed() { placed_ = true; }

private:
    TempFile(fs::path path, int fd) : path_(std::move(path)), fd_(fd) {}
    fs::path path_;
    int fd_;
    bool placed_ = false;
};

std::string utc_stamp() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%S", &utc);
    return text;
}

std::expected<void, int> copy_to_new_file(const fs::path& to, std::string_view bytes, mode_t mode) {
    FileDescriptor fd(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode & 0777));
    if (fd.get() < 0) return std::unexpected(errno);
    if (auto put = write_all(fd.get(), bytes); !put) {
        ::unlink(to.c_str());
        return put;
    }
    if (::fsync(fd.get()) != 0 || fd.close() != 0) {
        const int error = errno;
        ::unlink(to.c_str());
        return std::unexpected(error);
    }
    return {};
}

// Keeps the store under a new name beside it, e.g. snippets.invalid-20261215T101500Z.json for one
// that does not read, snippets.replaced-20261215T101500Z.json for one the saving window never saw.
// A hard link costs nothing and keeps the file as it is; where links are refused, a copy of the
// bytes read does.
std::expected<void, std::string> keep_aside(const fs::path& file, std::string_view kind,
                                            const std::optional<std::string>& bytes, mode_t mode) {
    std::string base = file.stem().string();
    base.append(".").append(kind).append("-").append(utc_stamp()).append("Z");
    for (int n = 1; n < 1000; ++n) {
        std::string name = base;
        if (n > 1) name.append("-").append(std::to_string(n));
        name.append(file.extension().string());
        const fs::path backup = file.parent_path() / name;
        if (::link(file.c_str(), backup.c_str()) == 0) return {};
        int error = errno;
        if (error == EEXIST) continue;
        if (!bytes) return os_failure(error);
        const auto copied = copy_to_new_file(backup, *bytes, mode);
        if (copied) return {};
        if (copied.error() != EEXIST) return os_failure(copied.error());
    }
    return os_failure(EEXIST);
}

// Our temporary files are named .<store name>.<pid>-<n>.tmp; the pid, when the name has that form.
std::optional<pid_t> temporary_owner(std::string_view name, std::string_view store_name) {
    if (!name.starts_with(".") || !name.ends_with(".tmp")) return std::nullopt;
    name.remove_prefix(1);
    name.remove_suffix(4);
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
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + dash, pid);
    if (error != std::errc() || end != name.data() + dash || pid <= 0) return std::nullopt;
    return pid;
}

// A process killed between writing its temporary file and renaming it leaves the file behind.
// Removed only when its process is not running here and it is old: the folder may be shared
// with another machine, where the same pid belongs to a live Quillbox.
void sweep_stale_temporaries(const fs::path& folder, std::string_view store_name) {
    constexpr auto stale_after = std::chrono::minutes(10);
    const auto now = std::chrono::system_clock::now();
    std::error_code ec;
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const auto name = it->path().filename().string();
        const auto pid = temporary_owner(name, store_name);
        if (!pid || *pid == ::getpid()) continue;
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        const auto modified = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(st.st_mtim.tv_sec)));
        if (now - modified < stale_after) continue;
        if (::kill(*pid, 0) == 0 || errno != ESRCH) continue;
        ::unlink(it->path().c_str());
    }
}

// Once per folder and process, at its first load or save.
void sweep_once(const fs::path& folder, std::string_view store_name) {
    static std::mutex mutex;
    static std::set<std::string> swept;
    {
        std::lock_guard lock(mutex);
        if (!swept.insert(folder.native()).second) return;
    }
    sweep_stale_temporaries(folder, store_name);
}

fs::path folder_of(const fs::path& file) { return file.has_parent_path() ? file.parent_path() : fs::path("."); }

std::expected<void, int> sync_folder(const fs::path& folder) {
    FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) return std::unexpected(errno);
    // Some file systems cannot flush a folder; the rename itself has happened by then.
    if (::fsync(fd.get()) != 0 && errno != EINVAL) return std::unexpected(errno);
    return {};
}

}  // namespace

std::string os_error_text(int error_number) {
    return std::generic_category().message(error_number) + " (os error " + std::to_string(error_number) + ")";
}

std::expected<SnippetStore, std::string> read_store_file(const fs::path& path, std::string_view window) {
    auto file = read_whole(path);
    if (!file) {
        seen_stores().forget(window, path);
        return os_failure(file.error());
    }
    auto store = decode_store(file->bytes);
    if (store) {
        seen_stores().remember(window, path, {identity_of(file->status), content_hash(file->bytes)});
    } else {
        // The window now holds an empty list, not this file.
        seen_stores().forget(window, path);
    }
    return store;
}

std::expected<SnippetStore, std::string> load_store(const StoreDirs& dirs, std::string_view window) {
    const auto path = store_path(dirs);
    if (!path) return std::unexpected(path.error());
    if (const auto target = final_target(*path)) sweep_once(folder_of(*target), target->filename().native());
    struct stat st {};
    if (::stat(path->c_str(), &st) == 0) return read_store_file(*path, window);
    // Missing (or not even its attributes readable): seed it.
    SnippetStore seeded = dirs.resource_dir ? seed_store(*dirs.resource_dir) : SnippetStore{};
    if (auto written = write_store(*path, seeded, window); !written) return std::unexpected(written.error());
    return seeded;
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
        auto file = read_whole(demo_file_path(resource_dir));
        if (!file) return {};
        auto store = decode_store(file->bytes);
        return store ? std::move(*store) : SnippetStore{};
    } catch (const std::exception&) {
        return {};
    }
}

std::expected<void, std::string> save_store(const StoreDirs& dirs, const SnippetStore& store, std::string_view window) {
    const auto path = store_path(dirs);
    if (!path) return std::unexpected(path.error());
    return write_store(*path, store, window);
}

std::expected<void, std::string> write_store(const fs::path& path, const SnippetStore& store, std::string_view window) {
    const auto text = write_store_text(store);
    if (!text) return std::unexpected(text.error());
    const auto target = final_target(path);
    if (!target) return std::unexpected(target.error());
    const fs::path& file = *target;
    const fs::path folder = folder_of(file);
    sweep_once(folder, file.filename().native());

    struct stat current {};
    const bool exists = ::stat(file.c_str(), &current) == 0;
    // Renaming would replace a file the user may not write; refuse it as writing in place would.
    if (exists && ::faccessat(AT_FDCWD, file.c_str(), W_OK, AT_EACCESS) != 0) return os_failure(errno);

    // Only a file other than the one this window last saw needs a look before it goes. A store the
    // window never saw is kept: its list was built without it. Identical bytes (a sync tool
    // rewriting the file) are the same store.
    std::optional<std::string_view> keep_as;
    std::optional<std::string> old_bytes;
    const auto seen = seen_stores().find(window, path);
    if (exists && S_ISREG(current.st_mode) && !(seen && seen->identity == identity_of(current))) {
        auto old = read_whole(file);
        if (!old) {
            keep_as = "invalid";
        } else if (!seen || content_hash(old->bytes) != seen->hash) {
            keep_as = decode_store(old->bytes) ? "replaced" : "invalid";
            old_bytes = std::move(old->bytes);
        }
    }

    auto temp = TempFile::create_in(folder, file);
    if (!temp) return os_failure(temp.error());
    if (exists) {
        if (::fchmod(temp->fd(), current.st_mode & 07777) != 0) return os_failure(errno);
        if (current.st_uid != ::geteuid() || current.st_gid != ::getegid()) {
            // Keeps the owner where we may (as root); otherwise the file becomes ours, as it would
            // be after any editor's save.
            const int owner_kept = ::fchown(temp->fd(), current.st_uid, current.st_gid);
            static_cast<void>(owner_kept);
        }
    }
    if (auto put = write_all(temp->fd(), *text); !put) return os_failure(put.error());
    struct stat written {};
    if (::fsync(temp->fd()) != 0 || ::fstat(temp->fd(), &written) != 0) return os_failure(errno);
    if (temp->close() != 0) return os_failure(errno);

    if (keep_as) {
        if (auto kept = keep_aside(file, *keep_as, old_bytes, current.st_mode); !kept) {
            return std::unexpected(kept.error());
        }
    }
    if (::rename(temp->path().c_str(), file.c_str()) != 0) return os_failure(errno);
    temp->placed();
    seen_stores().remember(window, path, {identity_of(written), content_hash(*text)});
    if (auto synced = sync_folder(folder); !synced) return os_failure(synced.error());
    return {};
}

}  // namespace quillbox::core
