#include "core/data_folder.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>
#include <vector>

#include "config/identity.hpp"

namespace quillbox::core {
namespace {

bool absolute(const char* path) { return path != nullptr && path[0] == '/'; }

std::optional<std::string> passwd_home() {
    long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 4096);
    passwd entry{};
    passwd* found = nullptr;
    while (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
        buffer.resize(buffer.size() * 2);
    }
    if (found == nullptr || found->pw_dir == nullptr) return std::nullopt;
    return std::string(found->pw_dir);
}

}  // namespace

std::optional<std::filesystem::path> data_home_from(const char* xdg_data_home, const char* home,
                                                    const char* passwd_home_dir) {
    if (absolute(xdg_data_home)) return std::filesystem::path(xdg_data_home);
    if (absolute(home)) return std::filesystem::path(home) / ".local" / "share";
    if (absolute(passwd_home_dir)) return std::filesystem::path(passwd_home_dir) / ".local" / "share";
    return std::nullopt;
}

StoreDirs system_store_dirs() {
    StoreDirs dirs;
    const char* xdg = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    if (absolute(xdg) || absolute(home)) {
        dirs.data_home = data_home_from(xdg, home, nullptr);
    } else {
        const auto from_passwd = passwd_home();
        dirs.data_home = data_home_from(nullptr, nullptr, from_passwd ? from_passwd->c_str() : nullptr);
    }
    std::error_code ec;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec && program.has_parent_path()) dirs.resource_dir = program.parent_path();
    return dirs;
}

std::expected<std::filesystem::path, std::string> store_path(const StoreDirs& dirs) {
    if (!dirs.data_home) return std::unexpected(std::string(no_data_home_text));
    const auto folder = *dirs.data_home / std::string(config::product_name) / "v2";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // create_directories reports no error for some non-folders standing in the way; check the result.
    if (ec || !std::filesystem::is_directory(folder, ec)) {
        return std::unexpected(std::string(cannot_create_folder_text));
    }
    return folder / "snippets.json";
}

}  // namespace quillbox::core
