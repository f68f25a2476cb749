/*
 * Builds Quillbox's fixed start-up data from constants and checks it. make_configuration has no
 * way to report a failure: a version text that does not parse becomes -1 in all three numbers,
 * which the parser itself can never return. validate, run on the finished result, turns that into
 * an error message, so the check belongs after the build and before the data is relied on. Window
 * labels tie the parts together: the permission grants name windows by label, and the lookup finds
 * them by it.
 */
#include "config/configuration.hpp"

#include <charconv>
#include <set>

#include "config/identity.hpp"

namespace quillbox::config {
namespace {

std::optional<int> parse_version_number(std::string_view digits) {
    if (digits.empty() || (digits.size() > 1 && digits.front() == '0')) return std::nullopt;
    int value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

bool valid_identifiers(std::string_view dotted) {
    if (dotted.empty()) return false;
    std::size_t start = 0;
    while (true) {
        const auto dot = dotted.find('.', start);
        const auto part = dotted.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (part.empty()) return false;
        for (char c : part) {
            const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
            if (!ok) return false;
        }
        if (dot == std::string_view::npos) return true;
        // At most the length of the text, which substr still accepts: a trailing dot, as in
        // "beta.", leaves an empty last part that the next pass refuses.
        start = dot + 1;
    }
}

std::string content_security_policy() {
    // connect-src 'self': on WebKit the bridge is a fetch, a POST to quillbox://localhost/bridge
    // (WebView2's string messages and the events the shell sends need no source). 'self' is
    // quillbox://localhost; the bare scheme "quillbox:" would only add other hosts.
    return std::string("default-src 'self'; ") + "style-src 'self' 'unsafe-inline' " +
           std::string(font_style_origin) + "; " + "font-src " + std::string(font_file_origin) + "; " +
           "img-src 'self' data:; connect-src 'self'";
}

WindowDefinition main_window() {
    WindowDefinition w;
    w.label = "main";
    w.url = "index.html";
    w.title = std::string(product_name);
    w.inner_size = {1024, 720};
    w.min_inner_size = Size{720, 520};
    return w;
}

WindowDefinition quick_window() {
    WindowDefinition w;
    w.label = "quick";
    w.url = "index.html#/quick";
    w.title = std::string(product_name) + " · Búsqueda rápida";
    w.inner_size = {560, 360};
    w.centered = true;
    // Hidden, yet still marked for creation at start-up, since create_at_startup keeps its default
    // of true.
    w.visible = false;
    w.resizable = false;
    w.decorations = false;
    w.always_on_top = true;
    w.skip_taskbar = true;
    return w;
}

}  // namespace

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
    SemanticVersion v;
    // The build goes first because it may contain dashes: 1.2.3+a-b has no pre-release. From
    // 1.2.3-rc.1+7 the cuts take 7, then rc.1, and leave 1.2.3, so the dots looked for below are
    // those between the numbers.
    if (const auto plus = text.find('+'); plus != std::string_view::npos) {
        v.build = std::string(text.substr(plus + 1));
        if (!valid_identifiers(v.build)) return std::nullopt;
        text = text.substr(0, plus);
    }
    if (const auto dash = text.find('-'); dash != std::string_view::npos) {
        v.pre_release = std::string(text.substr(dash + 1));
        if (!valid_identifiers(v.pre_release)) return std::nullopt;
        text = text.substr(0, dash);
    }
    const auto first = text.find('.');
    if (first == std::string_view::npos) return std::nullopt;
    const auto second = text.find('.', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    const auto major = parse_version_number(text.substr(0, first));
    const auto minor = parse_version_number(text.substr(first + 1, second - first - 1));
    const auto patch = parse_version_number(text.substr(second + 1));
    if (!major || !minor || !patch) return std::nullopt;
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    return v;
}

Configuration make_configuration() {
    Configuration c;
    c.identity.product_name = std::string(product_name);
    c.identity.version = std::string(version);
    c.identity.semantic_version = parse_semantic_version(version).value_or(SemanticVersion{-1, -1, -1, {}, {}});
    c.identity.identifier = std::string(identifier);
    c.identity.package_name = std::string(product_name);
    c.windows = {main_window(), quick_window()};
    c.default_window_icon = render_icon(16);
    c.content_security_policy = content_security_policy();
    c.permissions = make_permissions();
    return c;
}

std::expected<void, std::string> validate(const Configuration& c) {
    // Pre-release and build are empty here and the comparison covers them: 1.2.0-beta parses but
    // does not pass.
    const SemanticVersion expected_version{version_major, version_minor, version_patch, {}, {}};
    if (c.identity.semantic_version != expected_version)
        return std::unexpected("la versión \"" + c.identity.version + "\" no es una versión semántica válida");
    // The size is tested first, which keeps the two indexes in range.
    if (c.windows.size() != 2 || c.windows[0].label != "main" || c.windows[1].label != "quick")
        return std::unexpected("las ventanas configuradas deben ser main y quick, en ese orden");
    if (c.default_window_icon.width != 16 || c.default_window_icon.height != 16 ||
        c.default_window_icon.rgba.size() != 16 * 16 * 4)
        return std::unexpected("el icono de ventana no mide 16 × 16");
    std::set<std::string> labels;
    for (const auto& grant : c.permissions.grants)
        for (const auto& pattern : grant.windows) labels.insert(pattern);
    // Labels are compared whole, so a wildcard such as * would be reported as an unknown window.
    for (const auto& label : labels)
        if (!find_window_definition(c, label))
            return std::unexpected("un permiso nombra la ventana desconocida \"" + label + "\"");
    return {};
}

// The pointer leads into c.windows: it is good only while c lives and its vector is not changed.
const WindowDefinition* find_window_definition(const Configuration& c, std::string_view label) {
    for (const auto& w : c.windows)
        if (w.label == label) return &w;
    return nullptr;
}

}  // namespace quillbox::config
