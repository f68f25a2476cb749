#include "core/data_folder.hpp"

#include <cstdlib>
#include <system_error>

#include "config/identity.hpp"
#include "core/file_layer.hpp"

namespace quillbox::core {
namespace {

bool absolute(const char* path) { return path != nullptr && std::filesystem::path(path).is_absolute(); }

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
    // A system with its own folder for application data (Windows) uses it; the XDG rules apply elsewhere.
    dirs.data_home = files::system_data_home();
    if (!dirs.data_home) {
        const char* xdg = std::getenv("XDG_DATA_HOME");
        const char* home = std::getenv("HOME");
        // The account database is asked only when the environment does not tell.
        const auto account = absolute(xdg) || absolute(home) ? std::nullopt : files::account_home();
        const std::string account_home = account ? account->string() : std::string();
        dirs.data_home = data_home_from(xdg, home, account ? account_home.c_str() : nullptr);
    }
    if (const auto program = files::program_file(); program && program->has_parent_path()) {
        dirs.resource_dir = program->parent_path();
    }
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
