#pragma once
// Temporary folders, a scratch data home and whole-file helpers for the store's and the bridge's
// tests, on any system.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/data_folder.hpp"
#include "core/store_file.hpp"

namespace quillbox::core::testing {

namespace fs = std::filesystem;

// A fresh folder that anyone may enter, removed with everything in it.
class TempDir {
public:
    TempDir() {
        static std::atomic<unsigned> counter{0};
        const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
        for (int attempt = 0; attempt < 100; ++attempt) {
            const auto name = "quillbox-core-" + std::to_string(now) + "-" + std::to_string(counter++);
            path_ = fs::temp_directory_path() / name;
            // Gives false when the folder already exists, so one made by another process is not
            // adopted; the next attempt uses a new number.
            if (fs::create_directory(path_)) {
                fs::permissions(path_, fs::perms(0755));
                return;
            }
        }
        throw std::runtime_error("no fresh temporary folder");
    }
    // A copy would remove the same folder when destroyed, while the first object still uses it.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        // Folders made read-only by a test must be opened again before they can be emptied.
        std::error_code ec;
        // A folder is visited before it is entered, so opening it here lets the walk go down into
        // it. Links are skipped because changing permissions would reach their targets.
        for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            if (it->is_directory(ec) && !it->is_symlink(ec)) fs::permissions(it->path(), fs::perms(0755), ec);
        }
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

inline std::string read_file(const fs::path& path) {
    // Binary mode prevents line-ending translation. A file that cannot be opened reads as empty
    // text.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    // Truncates and rewrites the existing file in place, unlike a rename over it.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<std::string> file_names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    // Directory iteration has no defined order, so sorting makes lists comparable.
    std::sort(names.begin(), names.end());
    return names;
}

// A scratch data home for a store: a fresh folder, what a Store is given to find its folders
// there, and the store file in it.
class ScratchDataHome {
public:
    // `resources`: where the demo file is looked for (none: a missing store is seeded empty).
    explicit ScratchDataHome(std::optional<fs::path> resources = std::nullopt) : resources_(std::move(resources)) {}
    const fs::path& path() const { return folder_.path(); }
    StoreDirs dirs() const { return {path(), resources_}; }
    Store::FolderResolver folders() const {
        return [dirs = dirs()] { return dirs; };
    }
    fs::path store_path() const { return path() / "Quillbox" / "v2" / "snippets.json"; }
    std::string store_text() const { return read_file(store_path()); }

private:
    TempDir folder_;
    std::optional<fs::path> resources_;
};

}  // namespace quillbox::core::testing
