#include "config/grants.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>

#include "config/origin.hpp"

namespace quillbox::config {
namespace {

// Everything granted, by component. The shell runs only event.listen, event.unlisten, window.hide
// and opener.open_url, the four the pages call; any other operation granted here passes the check
// and is then answered as one that does not exist.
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

// A deny match beats any allow match, and an empty allow list admits nothing because any_matches
// is false for an empty list.
bool in_scope(const Scope& scope, std::string_view value) {
    return any_matches(scope.allow, value) && !any_matches(scope.deny, value);
}

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Gives 0 to 15, or -1 for a character that is no hex digit, which header_name tests for before it
// combines two digits.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = lower_ascii(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// A header name of a mail address's query, as a mail program may read it: %-escapes decoded, any
// case, spaces around it dropped.
std::string header_name(std::string_view field) {
    std::string name;
    for (std::size_t i = 0; i < field.size(); ++i) {
        // An escape is decoded only when both digits lie inside the field: "%61ttach" gives 6 * 16
        // + 1 = 97, which is "a", so the name reads "attach". A cut-off or malformed escape such
        // as "%6" or "%zz" is kept as plain characters.
        if (field[i] == '%' && i + 2 < field.size() && hex_value(field[i + 1]) >= 0 && hex_value(field[i + 2]) >= 0) {
            name += lower_ascii(static_cast<char>(hex_value(field[i + 1]) * 16 + hex_value(field[i + 2])));
            i += 2;
        } else {
            name += lower_ascii(field[i]);
        }
    }
    // Trimming follows decoding, so "%20attach" loses its space too. A name made of spaces alone
    // has no first character to find and becomes empty.
    const auto first = name.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : name.substr(first, name.find_last_not_of(' ') - first + 1);
}

// Some mail programs attach the local file that an "attach" or "attachment" header names.
bool asks_to_attach(std::string_view url) {
    constexpr std::string_view scheme = "mailto:";
    if (url.size() < scheme.size()) return false;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        if (lower_ascii(url[i]) != scheme[i]) return false;
    }
    const auto query = url.find('?');
    if (query == std::string_view::npos) return false;
    std::string_view rest = url.substr(query + 1);
    // Takes one header per turn. For "mailto:a?subject=x&Attach=f" the fields are "subject=x" and
    // "Attach=f", and the second one's name decodes to "attach". Each turn removes at least the
    // separator from rest, so the loop ends.
    while (true) {
        // Splitting at ";" and "?" as well as "&" means a name that follows any of the three is
        // looked at.
        const auto end = rest.find_first_of("&;?");
        const std::string_view field = rest.substr(0, end);
        // Without a "=", find returns npos and substr takes the whole field, so a bare "attach"
        // counts too.
        const std::string name = header_name(field.substr(0, field.find('=')));
        if (name == "attach" || name == "attachment") return true;
        if (end == std::string_view::npos) return false;
        rest.remove_prefix(end + 1);
    }
}

// White space by Unicode, in UTF-8 (tab and line ends are control characters, refused anyway),
// and the byte-order mark, which some programs trim as well.
constexpr std::array<std::string_view, 21> spaces = {
    " ",            "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
    "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87",
    "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF",
    "\xE2\x81\x9F", "\xE3\x80\x80", "\xEF\xBB\xBF",
};

// Compares whole byte sequences, not single bytes, since most entries are two or three bytes long
// in UTF-8.
bool has_surrounding_space(std::string_view text) {
    return std::any_of(spaces.begin(), spaces.end(),
                       [&](std::string_view space) { return text.starts_with(space) || text.ends_with(space); });
}

// What the system's handler is given must be exactly what was checked: no control character (a
// NUL ends the text it is handed), no white space at either end that a handler would trim, and no
// request to attach a local file to a mail.
bool opens_as_checked(std::string_view url) {
    for (const char c : url) {
        // Where char is signed, UTF-8 bytes from 0x80 up are negative and would count as below
        // 0x20; the cast keeps non-ASCII text from being refused as control characters.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) return false;
    }
    if (has_surrounding_space(url)) return false;
    return !asks_to_attach(url);
}

}  // namespace

// Each entry names the windows "main" and "quick" and leaves webviews empty, so check_grant can
// match these entries by window label only. denied_operations and the file_system scope stay
// empty.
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
        // The star is tested before literal equality, so a "*" in the text can't use up the
        // pattern's wildcard as an ordinary character. At first it stands for no characters;
        // resume remembers where its run would grow.
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            // On a mismatch the last star takes one more character and matching restarts behind
            // it. With "a*c" and "abcc", the star first covers "b", the pattern then ends at the
            // third character with text left over, and the star grows to "bc" before the final "c"
            // matches.
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // The text is used up here, so the match holds only if nothing but stars was left in the
    // pattern.
    return p == pattern.size();
}

bool is_own_page(std::string_view page_uri) {
    if (!page_uri.starts_with(page_origin)) return false;
    const auto rest = page_uri.substr(page_origin.size());
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

// The denied list is consulted first, so an operation on it is refused whatever the grants say.
// After that one fitting entry is enough, and a label match on either the window or the web view
// will do. An operation without an entry falls through to the refusal.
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
    if (opens_as_checked(url) && in_scope(permissions.opener, url)) return {};
    return std::unexpected("Not allowed to open url " + std::string(url));
}

Check check_path(const Permissions& permissions, std::string_view path) {
    if (in_scope(permissions.file_system, path)) return {};
    return std::unexpected("forbidden path: " + std::string(path));
}

}  // namespace quillbox::config
