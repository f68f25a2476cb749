#include "config/grants.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>

#include "config/origin.hpp"

namespace quillbox::config {
namespace {

// Everything granted, by component. The pages call only event.listen, event.unlisten,
// window.hide and opener.open_url; the rest is granted so that it stays available to them.
constexpr std::array granted_operations = {
    // application information (8)
    "app.name", "app.version", "app.identifier", "app.package_type", "app.shell_version",
    "app.supports_multiple_windows", "app.add_listener", "app.remove_listener",
    // events (4)
    "event.emit", "event.emit_to", "event.listen", "event.unlisten",
    // windows (32)
    "window.list", "window.scale_factor", "window.inner_position", "window.outer_position",
    "window.inner_size", "window.outer_size", "window.title", "window.theme", "window.current_monitor",
    "window.primary_monitor", "window.monitor_from_point", "window.available_monitors",
    "window.cursor_position", "window.activity_name", "window.scene_identifier",
    "window.is_fullscreen", "window.is_minimized", "window.is_maximized", "window.is_focused",
    "window.is_decorated", "window.is_resizable", "window.is_maximizable", "window.is_minimizable",
    "window.is_closable", "window.is_visible", "window.is_enabled", "window.is_always_on_top",
    "window.toggle_maximize", "window.show", "window.hide", "window.set_focus", "window.close",
    // web views (5)
    "webview.list", "webview.position", "webview.size", "webview.toggle_devtools", "webview.create_window",
    // path utilities (8)
    "path.resolve_directory", "path.resolve", "path.normalize", "path.join", "path.dirname",
    "path.extname", "path.basename", "path.is_absolute",
    // images (5)
    "image.from_rgba", "image.from_bytes", "image.from_path", "image.rgba", "image.size",
    // menus (22)
    "menu.new", "menu.create_default", "menu.append", "menu.prepend", "menu.insert", "menu.remove",
    "menu.remove_at", "menu.get", "menu.items", "menu.is_checked", "menu.set_checked",
    "menu.is_enabled", "menu.set_enabled", "menu.text", "menu.set_text", "menu.set_icon",
    "menu.set_accelerator", "menu.popup", "menu.set_as_app_menu", "menu.set_as_window_menu",
    "menu.set_as_windows_menu", "menu.set_as_help_menu",
    // tray (12)
    "tray.new", "tray.get_by_id", "tray.remove_by_id", "tray.set_icon", "tray.set_menu",
    "tray.set_tooltip", "tray.set_title", "tray.set_visible", "tray.set_show_menu_on_left_click",
    "tray.set_icon_template", "tray.set_icon_with_template", "tray.set_temp_dir",
    // shell resources (1)
    "resources.close",
    // dialogs (3)
    "dialog.message", "dialog.open", "dialog.save",
    // file system (7)
    "fs.mkdir", "fs.exists", "fs.read_dir", "fs.read_file", "fs.read_text_file",
    "fs.read_text_file_lines", "fs.read_text_file_lines_next",
    // global hotkeys (3)
    "hotkey.register", "hotkey.unregister", "hotkey.is_registered",
    // opening externally (2)
    "opener.open_url", "opener.reveal_item_in_dir",
};

bool any_matches(const std::vector<std::string>& patterns, std::string_view text) {
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const std::string& p) { return matches_pattern(p, text); });
}

bool in_scope(const Scope& scope, std::string_view value) {
    return any_matches(scope.allow, value) && !any_matches(scope.deny, value);
}

}  // namespace

Permissions make_permissions() {
    Permissions p;
    p.grants.reserve(granted_operations.size());
    for (const char* operation : granted_operations)
        p.grants.push_back(GrantEntry{operation, {"main", "quick"}, {}, true});
    p.opener.allow = {"mailto:*", "tel:*", "http://*", "https://*"};
    return p;
}

bool matches_pattern(std::string_view pattern, std::string_view text) {
    // Greedy wildcard match with backtracking to the last "*".
    std::size_t p = 0, t = 0;
    std::size_t star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool is_own_page(std::string_view page_uri) {
    if (!page_uri.starts_with(page_origin)) return false;
    const auto rest = page_uri.substr(page_origin.size());
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

Check check_grant(const Permissions& permissions, std::string_view operation, const Caller& caller) {
    const auto refuse = [&] {
        return std::unexpected("Command " + std::string(operation) + " not allowed by ACL");
    };
    if (std::find(permissions.denied_operations.begin(), permissions.denied_operations.end(), operation) !=
        permissions.denied_operations.end())
        return refuse();
    const bool own_page = is_own_page(caller.page_uri);
    for (const auto& grant : permissions.grants) {
        if (grant.operation != operation) continue;
        if (grant.own_pages_only && !own_page) continue;
        if (any_matches(grant.windows, caller.window_label) || any_matches(grant.webviews, caller.webview_label))
            return {};
    }
    return refuse();
}

Check check_open_url(const Permissions& permissions, std::string_view url) {
    if (in_scope(permissions.opener, url)) return {};
    return std::unexpected("Not allowed to open url " + std::string(url));
}

Check check_path(const Permissions& permissions, std::string_view path) {
    if (in_scope(permissions.file_system, path)) return {};
    return std::unexpected("forbidden path: " + std::string(path));
}

}  // namespace quillbox::config
