#pragma once
// What both backends do with their windows the same way: the label → window map and its rules,
// when a page is forgotten, where a page may go, how Quillbox's own pages are answered, and where a
// window is placed on the screen. A backend keeps its toolkit's part (the window, the web view, its
// events) and asks here for every decision.
#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/configuration.hpp"
#include "platform/page_host.hpp"
#include "platform/window.hpp"

namespace quillbox::platform {

// ---- the window map

// `Hosted` is a backend's window: a platform::Window that can also hand a bridge text to its page
// (post_to_page) and load its page again (reload_page).
template <class Hosted>
class WindowHost {
public:
    explicit WindowHost(Application& app) : app_(app) {}

    // Where page messages and forgotten pages go; nowhere while null.
    void set_messages(PageMessages* messages) { messages_ = messages; }
    PageMessages* messages() const { return messages_; }

    // Before a window is made: a label names one window for the life of the program.
    Outcome check_new(std::string_view label) const {
        if (windows_.contains(label)) return std::unexpected("la ventana " + std::string(label) + " ya existe");
        return {};
    }
    void add(std::string label, std::unique_ptr<Hosted> window) { windows_.emplace(std::move(label), std::move(window)); }

    // Nothing once the window has been destroyed.
    Hosted* find(std::string_view label) const {
        const auto found = windows_.find(label);
        return found != windows_.end() ? found->second.get() : nullptr;
    }
    bool empty() const { return windows_.empty(); }
    const auto& windows() const { return windows_; }

    Outcome send(std::string_view label, std::string_view text) const {
        Hosted* window = find(label);
        if (window == nullptr) return missing(label);
        window->post_to_page(text);
        return {};
    }

    // The page goes, so what the shell held for it goes first; its replacement starts afresh.
    Outcome reload(std::string_view label) {
        Hosted* window = find(label);
        if (window == nullptr) return missing(label);
        page_replaced(label);
        window->reload_page();
        return {};
    }

    // A new document took the window's page (a load committed): the old one's listeners are gone.
    void page_replaced(std::string_view label) const {
        if (messages_ != nullptr) messages_->forget_page(label);
    }

    // The window is being destroyed (by its own destroy event, which touches nothing of it after
    // this call). The last window gone ends the program; hidden windows still count as there.
    void destroyed(std::string_view label) {
        page_replaced(label);
        if (const auto found = windows_.find(label); found != windows_.end()) windows_.erase(found);
        if (windows_.empty()) app_.request_exit(0);
    }

    // Every window goes at once, at the backend's end: no rule runs (no page is forgotten, nothing
    // ends), and a window that reports its own destruction finds the map already empty.
    void clear() {
        auto gone = std::move(windows_);
        windows_.clear();
        gone.clear();
    }

private:
    static Outcome missing(std::string_view label) {
        return std::unexpected("no existe la ventana " + std::string(label));
    }

    Application& app_;
    PageMessages* messages_ = nullptr;
    std::map<std::string, std::unique_ptr<Hosted>, std::less<>> windows_;
};

// ---- navigation

// One navigation a web view asks about: where to, whether it would open a new window, and whether
// the user asked for it by clicking a link (as opposed to a page's script, a redirect, a drop).
struct Navigation {
    std::string_view address;
    bool new_window = false;
    bool user_clicked_link = false;
};

enum class NavigationVerdict {
    load,             // one of Quillbox's own pages, in the window it was asked in
    stop,             // nothing happens
    open_in_browser,  // stopped here, and handed to the system's browser through the opener's scope
};

// A page never leaves Quillbox's own pages and never opens windows of its own; only a link the user
// clicked goes on, to the browser.
NavigationVerdict decide_navigation(const Navigation& navigation);

// ---- serving Quillbox's own pages

// The path a request for one of Quillbox's own pages asks for ("/", "/assets/…"), without query
// or fragment; nothing for any other address.
std::optional<std::string> own_page_path(std::string_view address);

// The whole answer to a page request, as a web server would send it: the status, the headers the
// page sees too, the body.
struct PageAnswer {
    int status = 200;
    std::string reason = "OK";
    std::vector<std::pair<std::string, std::string>> headers;
    std::string content_type;  // also among the headers
    std::string body;
};
PageAnswer answer_page_request(const PageService& service, std::string_view path);

// ---- the web view's settings

// What a window asks of its web view that no backend makes: browser extensions (Quillbox loads
// none), private browsing (its pages keep nothing in the web view to hide), a theme other than
// "light" or "dark". Checked where each web view is made; transparency and a theme are applied there.
Outcome check_web_view_settings(const config::WindowDefinition& definition);

// ---- placement

struct ScreenRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    friend bool operator==(const ScreenRect&, const ScreenRect&) = default;
};

// Where a window goes on a screen whose work area (less panels and task bars) is `work`: `wanted`
// is the size it asks for and where the system would put it. It is made no larger than the work
// area, but never smaller than `least`; it is centred in the work area when asked, else kept where
// it was put; either way moved so that its top-left corner (and the title bar with it) is on the
// work area. All in one unit, whichever the backend measures in.
ScreenRect place_window(ScreenRect work, ScreenRect wanted, bool centred, std::optional<std::pair<int, int>> least);

}  // namespace quillbox::platform
