#pragma once
// Quillbox's fixed configuration: identity, the two window definitions, the default window icon,
// the content-security policy and the page permissions. Built once at start-up, then only read.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/grants.hpp"
#include "config/icon.hpp"
#include "config/origin.hpp"

namespace quillbox::config {

// Hosts of the web-font service that the page links to.
inline constexpr std::string_view font_style_origin = "https://fonts.googleapis.com";
inline constexpr std::string_view font_file_origin = "https://fonts.gstatic.com";

struct SemanticVersion {
    int major = 0;
    int minor = 0;
    int patch = 0;
    std::string pre_release;  // empty when absent
    std::string build;        // empty when absent
    friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};

// Parses "MAJOR.MINOR.PATCH[-PRE][+BUILD]"; numbers without leading zeros.
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

struct Identity {
    std::string product_name;
    std::string version;
    SemanticVersion semantic_version;
    std::string identifier;
    std::string package_name;
};

// Logical pixels; the shell multiplies by the display's scale factor.
struct Size {
    double width = 0;
    double height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

struct WindowDefinition {
    std::string label;
    std::string url;  // relative to the embedded pages
    std::string title;
    Size inner_size;
    std::optional<Size> min_inner_size;
    std::optional<Size> max_inner_size;
    bool centered = false;  // otherwise the system places it
    bool create_at_startup = true;
    bool visible = true;
    bool focus = true;      // takes keyboard focus when created
    bool focusable = true;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool decorations = true;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool shadow = true;
    bool transparent = false;
    bool accepts_dropped_files = true;
    bool autofill = true;
    bool zoom_hotkeys = false;
    bool browser_extensions = false;
    bool private_browsing = false;
    std::optional<std::string> theme;  // none: follow the system
};

struct Configuration {
    Identity identity;
    std::vector<WindowDefinition> windows;  // main, then quick
    Icon default_window_icon;
    std::string content_security_policy;  // without script-src, which the page server adds
    Permissions permissions;
};

// The straight-line build of the fixed data. Start-up runs it through build_configuration
// (config/configuration_thread.hpp), on a thread with a large stack.
Configuration make_configuration();

// Checks the invariants the rest of Quillbox relies on; the message says which one broke.
std::expected<void, std::string> validate(const Configuration& configuration);

// The window definition with this label, or nothing.
const WindowDefinition* find_window_definition(const Configuration& configuration, std::string_view label);

}  // namespace quillbox::config
