/*
 * Checks the permission rules that decide what a web page may ask of the program: which operation
 * from which window and address, which url to open, which file path, and how wildcard patterns
 * match. Every test but the pattern one starts from make_permissions(), so the built-in lists
 * themselves are under test; two tests first add a deny entry to their own copy. A check gives a
 * result that is true when allowed and otherwise carries an error text. The longer tests walk a
 * table, with a trace that names the row at fault.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>

#include "config/grants.hpp"
#include "config/origin.hpp"

namespace quillbox::config {
namespace {

using namespace std::literals;

constexpr std::string_view main_page = "quillbox://localhost/index.html";
// The same document as main_page with a route in the fragment, which is no part of the origin, so
// both must pass the same origin check.
constexpr std::string_view quick_page = "quillbox://localhost/index.html#/quick";

TEST(Grants, DecidesBuiltInOperationsByWindowAndOrigin) {
    const auto permissions = make_permissions();
    struct Case {
        std::string_view operation;
        Caller caller;
        bool allowed;
    };
    const Case cases[] = {
        {"window.hide", {"quick", "quick", quick_page}, true},
        {"window.hide", {"main", "main", main_page}, true},
        {"event.listen", {"main", "main", main_page}, true},
        {"event.unlisten", {"quick", "quick", quick_page}, true},
        {"opener.open_url", {"main", "main", main_page}, true},
        {"fs.read_text_file", {"main", "main", main_page}, true},
        {"window.set_focus", {"quick", "quick", "quillbox://localhost"}, true},
        // moving, resizing or restyling a window is never granted
        {"window.set_size", {"main", "main", main_page}, false},
        {"window.set_position", {"quick", "quick", quick_page}, false},
        {"window.set_decorations", {"main", "main", main_page}, false},
        {"fs.write_file", {"main", "main", main_page}, false},
        {"opener.open_path", {"main", "main", main_page}, false},
        {"hotkey.unregister_all", {"main", "main", main_page}, false},
        {"", {"main", "main", main_page}, false},
        {"Window.hide", {"main", "main", main_page}, false},
        // a window of any other label, even one a page made, gets nothing
        {"window.hide", {"settings", "settings", main_page}, false},
        {"window.hide", {"", "", main_page}, false},
        // a page from anywhere but our own origin gets nothing, even in our windows
        {"window.hide", {"main", "main", "https://example.com/"}, false},
        {"window.hide", {"main", "main", "quillbox://localhost.example.com/"}, false},
        {"window.hide", {"main", "main", "quillbox://localhost:8080/"}, false},
        {"window.hide", {"quick", "quick", "quillbox://other/index.html"}, false},
        {"window.hide", {"main", "main", "http://localhost/"}, false},
        {"window.hide", {"main", "main", ""}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.operation) + " from " + std::string(c.caller.window_label) + " at " +
                     std::string(c.caller.page_uri));
        const auto result = check_grant(permissions, c.operation, c.caller);
        EXPECT_EQ(result.has_value(), c.allowed);
        // error() may be read only when there is no value. An operation granted by mistake is
        // reported by the line above, and the loop goes on.
        if (!c.allowed && !result) {
            EXPECT_EQ(result.error(), "Command " + std::string(c.operation) + " not allowed by ACL");
        }
    }
}

TEST(Grants, DenyListWinsOverAGrant) {
    auto permissions = make_permissions();
    // The table above shows this operation granted to the same caller, so the refusal can come
    // only from this entry.
    permissions.denied_operations.push_back("window.hide");
    const auto result = check_grant(permissions, "window.hide", {"main", "main", main_page});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Command window.hide not allowed by ACL");
}

TEST(Grants, GrantListCoversEachComponentOnceForBothWindows) {
    const auto permissions = make_permissions();
    std::set<std::string> names;
    std::map<std::string, int> per_component;
    for (const auto& grant : permissions.grants) {
        EXPECT_TRUE(names.insert(grant.operation).second) << grant.operation << " granted twice";
        // The vectors are compared in order, so a grant listing quick before main fails too.
        EXPECT_EQ(grant.windows, (std::vector<std::string>{"main", "quick"}));
        EXPECT_TRUE(grant.webviews.empty());
        EXPECT_TRUE(grant.own_pages_only);
        // "window.hide" counts under "window". A name without a dot counts whole, since find then
        // gives npos, and so shows up below as an unexpected component.
        ++per_component[grant.operation.substr(0, grant.operation.find('.'))];
    }
    // These add up to 112 operations. The maps are compared whole, so a grant added or removed, or
    // a new component, needs a change here.
    const std::map<std::string, int> expected{
        {"app", 8},  {"event", 4}, {"window", 32}, {"webview", 5}, {"path", 8},   {"image", 5},  {"menu", 22},
        {"tray", 12}, {"resources", 1}, {"dialog", 3}, {"fs", 7}, {"hotkey", 3}, {"opener", 2},
    };
    EXPECT_EQ(per_component, expected);
}

TEST(Grants, OpenerScopeAllowsFourSchemesOnly) {
    const auto permissions = make_permissions();
    struct Case {
        std::string_view url;
        bool allowed;
    };
    const Case cases[] = {
        {"https://harrowlake.com/herramientas/quillbox", true},
        {"http://example.com", true},
        {"mailto:hola@example.com", true},
        {"tel:+34600000000", true},
        {"https://", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"ftp://example.com", false},
        {"quillbox://localhost/index.html", false},
        {"httpx://example.com", false},
        {"http:/example.com", false},
        {" https://example.com", false},
        {"", false},
        // only what is checked is opened: a NUL would cut the address the handler gets
        {"https://example.com\0.evil.example/"sv, false},
        {"https://example.com/\0file:///etc/passwd"sv, false},
        {"https://example.com/\x01", false},
        {"https://example.com/a\x1f", false},
        {"https://example.com/\x7f", false},
        {"https://example.com/\tpath", false},
        {"https://example.com/\n", false},
        {"https://example.com ", false},
        {"https://example.com\xC2\xA0", false},
        {"\xE3\x80\x80https://example.com", false},
        {"https://example.com/a b", true},
        {"https://example.com/caf\xC3\xA9", true},
        // a mail program may attach the local file such a header names
        {"mailto:a@example.com?attach=/home/ana/.ssh/id_ed25519", false},
        {"mailto:a@example.com?subject=hola&attachment=%2Fetc%2Fpasswd", false},
        {"MAILTO:a@example.com?ATTACH=x", false},
        {"mailto:a@example.com?%61ttach=x", false},
        {"mailto:a@example.com?subject=x;attach=y", false},
        {"mailto:a@example.com?subject=x?attach=y", false},
        {"mailto:a@example.com?attach", false},
        {"mailto:a@example.com?subject=attach&body=attachment=y", true},
        {"mailto:attach@example.com", true},
        {"mailto:a@example.com?attachments=y", true},
        {"https://example.com/?attach=/etc/passwd", true},
    };
    for (const auto& c : cases) {
        // PrintToString escapes control characters, so the trace shows a NUL or tab that would
        // otherwise be invisible.
        SCOPED_TRACE(testing::PrintToString(std::string(c.url)));
        const auto result = check_open_url(permissions, c.url);
        EXPECT_EQ(result.has_value(), c.allowed);
        if (!c.allowed && !result) {
            EXPECT_EQ(result.error(), "Not allowed to open url " + std::string(c.url));
        }
    }
}

TEST(Grants, OpenerDenyPatternWinsOverAllow) {
    auto permissions = make_permissions();
    // Both addresses below match the built-in https rule, so only this entry can tell them apart.
    permissions.opener.deny.push_back("https://blocked.example/*");
    EXPECT_FALSE(check_open_url(permissions, "https://blocked.example/page"));
    EXPECT_TRUE(check_open_url(permissions, "https://open.example/page"));
}

TEST(Grants, FileSystemScopeRefusesEveryPath) {
    const auto permissions = make_permissions();
    // The path check is separate from the operation check: fs.read_text_file is granted above, yet
    // no path here passes, be it absolute, root, empty or relative.
    for (std::string_view path : {"/home/ana/.local/share/Quillbox/v2/snippets.json", "/", "", "relative/file"}) {
        const auto result = check_path(permissions, path);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), "forbidden path: " + std::string(path));
    }
}

TEST(Grants, PatternMatching) {
    struct Case {
        std::string_view pattern, text;
        bool matches;
    };
    // A pattern must cover the whole text, and "*" may stand for nothing. In "a*c" against "abcbc"
    // the first c leaves "bc" over, so the matcher has to go on to the last c.
    const Case cases[] = {
        {"mailto:*", "mailto:", true},      {"mailto:*", "mailto:a@b", true}, {"mailto:*", "MAILTO:a@b", false},
        {"*", "", true},                    {"a*b*c", "aXbYc", true},         {"a*b*c", "aXbY", false},
        {"a*c", "abcbc", true},             {"main", "main", true},           {"main", "mainx", false},
        {"", "", true},                     {"", "x", false},                 {"**", "anything", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " ~ " + std::string(c.text));
        EXPECT_EQ(matches_pattern(c.pattern, c.text), c.matches);
    }
}

}  // namespace
}  // namespace quillbox::config
