#pragma once
// Which of the shell's built-in bridge operations a page may call, and the scopes that limit their
// arguments. Quillbox's own native commands are not in here: they are never checked.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace quillbox::config {

using Check = std::expected<void, std::string>;

// One granted operation ("component.operation", as the page sends it) for the pages of the
// windows and web views whose labels match, when the page is one of our own.
struct GrantEntry {
    std::string operation;
    std::vector<std::string> windows;   // label patterns, "*" for any run of characters
    std::vector<std::string> webviews;  // label patterns
    bool own_pages_only = true;         // no remote page is ever granted anything here
};

struct Scope {
    std::vector<std::string> allow;  // patterns, "*" for any run of characters
    std::vector<std::string> deny;
};

struct Permissions {
    std::vector<GrantEntry> grants;
    std::vector<std::string> denied_operations;
    Scope opener;       // web addresses that may be opened
    Scope file_system;  // paths that may be read or created
};

// Who is calling: the window and web view hosting the page, and the page's address.
struct Caller {
    std::string_view window_label;
    std::string_view webview_label;
    std::string_view page_uri;
};

Permissions make_permissions();

// "*" matches any run of characters (also none); everything else matches itself.
bool matches_pattern(std::string_view pattern, std::string_view text);

// True for an address on Quillbox's own origin (quillbox://localhost), any path or fragment.
bool is_own_page(std::string_view page_uri);

// Refuses with "Command <operation> not allowed by ACL".
Check check_grant(const Permissions& permissions, std::string_view operation, const Caller& caller);

// Refuses with "Not allowed to open url <url>": an address outside the scope, and one that would not
// open as it was checked (a control character, white space at either end, a mail address asking
// to attach a file).
Check check_open_url(const Permissions& permissions, std::string_view url);

// Refuses with "forbidden path: <path>". Nothing is admitted at run time, so with the empty
// allow list every path is refused.
Check check_path(const Permissions& permissions, std::string_view path);

}  // namespace quillbox::config
