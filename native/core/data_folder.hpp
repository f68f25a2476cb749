#pragma once
// Where the store file lives and where the demo file is found.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quillbox::core {

inline constexpr std::string_view no_data_home_text = "no se pudo localizar APPDATA";
inline constexpr std::string_view cannot_create_folder_text = "no se pudo crear el directorio de datos";

struct StoreDirs {
    std::optional<std::filesystem::path> data_home;     // none when it cannot be found
    std::optional<std::filesystem::path> resource_dir;  // the folder of the running program
};

// The XDG data home: XDG_DATA_HOME when it is absolute, else <home>/.local/share with HOME, or the
// password database's home when HOME is unset or not absolute. Null pointers stand for "unset".
std::optional<std::filesystem::path> data_home_from(const char* xdg_data_home, const char* home,
                                                    const char* passwd_home);

// The data home and resource folder of this process: the system's own data folder where it has one,
// else the XDG rules above (environment, then the account database); the running program's folder.
StoreDirs system_store_dirs();

// <data home>/Quillbox/v2/snippets.json; makes the data folder (and its parents) on every call.
std::expected<std::filesystem::path, std::string> store_path(const StoreDirs& dirs);

}  // namespace quillbox::core
