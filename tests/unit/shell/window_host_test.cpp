// The window host both backends share: its map's rules, the navigation policy, page answers and
// placement, against small stand-ins for a backend's window.
#include <gtest/gtest.h>

#include "fakes.hpp"
#include "platform/window_host.hpp"

namespace quillbox::platform {
namespace {

using shell::testing::FakeApplication;

// A backend's window as the host sees it, logging into the application's log.
class HostedWindow final : public Window {
public:
    // Keeps a reference to the log, not a copy, so the log has to outlive the window.
    HostedWindow(std::string label, std::vector<std::string>& log) : label_(std::move(label)), log_(log) {}
    Outcome show() override { return {}; }
    Outcome hide() override { return {}; }
    Outcome unminimize() override { return {}; }
    Outcome set_focus(const Activation&) override { return {}; }
    std::expected<bool, std::string> is_visible() override { return true; }
    void post_to_page(std::string_view text) { log_.push_back("post " + label_ + " " + std::string(text)); }
    void reload_page() { log_.push_back("reload " + label_); }

private:
    std::string label_;
    std::vector<std::string>& log_;
};

// Writes into the same log as the windows, so a test can see whether a page was forgotten before
// or after the window acted.
class ForgetLog final : public PageMessages {
public:
    explicit ForgetLog(std::vector<std::string>& log) : log_(log) {}
    void receive(PageCall) override {}
    void focus_changed(std::string_view, bool) override {}
    void forget_page(std::string_view label) override { log_.push_back("forget " + std::string(label)); }

private:
    std::vector<std::string>& log_;
};

class WindowHostTest : public ::testing::Test {
protected:
    // The body runs after all members are built, so the host exists when the windows are added.
    // The members depend on their order: messages refers to app.log and host to app, and since
    // destruction goes backwards, the host and its windows go before the log they write to.
    WindowHostTest() {
        host.set_messages(&messages);
        for (const char* label : {"main", "quick"}) host.add(label, std::make_unique<HostedWindow>(label, app.log));
    }
    FakeApplication app;
    ForgetLog messages{app.log};
    WindowHost<HostedWindow> host{app};
};

// The log in order: send posts; reload forgets quick and then reloads it; a replaced page forgets
// main; destroying quick forgets it but ends nothing, as main is left; destroying main forgets it,
// and with no window left the exit follows.
TEST_F(WindowHostTest, PagesAreForgottenBeforeTheyGoAndTheLastWindowEndsTheProgram) {
    ASSERT_TRUE(host.send("main", "{}"));
    ASSERT_TRUE(host.reload("quick"));
    host.page_replaced("main");
    host.destroyed("quick");
    EXPECT_EQ(host.find("quick"), nullptr);
    host.destroyed("main");
    EXPECT_EQ(app.log, (std::vector<std::string>{"post main {}", "forget quick", "reload quick", "forget main",
                                                 "forget quick", "forget main", "exit 0"}));

    // Without a shell listening nothing is forgotten, and nothing fails.
    host.set_messages(nullptr);
    app.log.clear();
    host.page_replaced("main");
    EXPECT_TRUE(app.log.empty());
}

// Reloading a label that does not exist fails before anything is forgotten. Destroying one still
// forgets its page, but no exit is logged because main and quick remain.
TEST_F(WindowHostTest, ALabelNamesOneWindowAndAMissingOneIsSaidByName) {
    EXPECT_EQ(host.check_new("main").error(), "la ventana main ya existe");
    EXPECT_TRUE(host.check_new("otra"));
    EXPECT_EQ(host.send("otra", "{}").error(), "no existe la ventana otra");
    EXPECT_EQ(host.reload("otra").error(), "no existe la ventana otra");
    EXPECT_TRUE(app.log.empty());  // a missing window forgets nothing and ends nothing
    host.destroyed("otra");
    EXPECT_EQ(app.log, (std::vector<std::string>{"forget otra"}));
}

TEST(Navigation, OnlyOwnPagesLoadAndOnlyALinkTheUserClickedLeavesForTheBrowser) {
    using V = NavigationVerdict;
    struct Case {
        std::string_view address;
        bool new_window;
        bool clicked;
        V verdict;
    };
    // The localhost.example.org rows begin with the whole of the own origin, so a plain prefix
    // comparison would wrongly load them. The origin has to be followed by a slash, a query or a
    // fragment, or by nothing.
    const Case cases[] = {
        {"quillbox://localhost/index.html", false, false, V::load},
        {"quillbox://localhost/", false, true, V::load},
        {"quillbox://localhost?x#y", false, false, V::load},
        {"quillbox://localhost/index.html", true, false, V::stop},  // no window of its own
        {"https://example.org/", false, false, V::stop},           // script, a redirect, a drop
        {"https://example.org/", false, true, V::open_in_browser},
        {"https://example.org/", true, false, V::stop},  // window.open from script
        {"https://example.org/", true, true, V::open_in_browser},
        {"quillbox://localhost.example.org/", false, false, V::stop},
        {"quillbox://localhost.example.org/", false, true, V::open_in_browser},
        {"file:///etc/passwd", false, false, V::stop},
        {"", false, false, V::stop},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decide_navigation({c.address, c.new_window, c.clicked}), c.verdict)
            << c.address << " new window " << c.new_window << " clicked " << c.clicked;
    }
}

// The path runs from the end of the origin to the first ? or #, so "/assets/a.js?v=1#top" gives
// "/assets/a.js". An address without a path gives "/", and one of another origin gives no path at
// all.
TEST(PageAnswers, PathsOfOwnPagesOnlyAndEveryAnswerWithItsHeaders) {
    EXPECT_EQ(own_page_path("quillbox://localhost/assets/a.js?v=1#top"), "/assets/a.js");
    EXPECT_EQ(own_page_path("quillbox://localhost"), "/");
    EXPECT_EQ(own_page_path("quillbox://localhost#x"), "/");
    EXPECT_EQ(own_page_path("quillbox://localhostx/index.html"), std::nullopt);
    EXPECT_EQ(own_page_path("https://localhost/index.html"), std::nullopt);

    PageService service;
    // Three answers by path: an error for "/broken", a page with a policy for "/", and a page
    // without one for the rest.
    service.serve = [](std::string_view path) -> std::expected<PageResponse, std::string> {
        if (path == "/broken") return std::unexpected(std::string("tabla rota"));
        return PageResponse{"/index.html", "text/html", "<p>", path == "/" ? std::optional<std::string>("csp") : std::nullopt};
    };
    const auto page = answer_page_request(service, "/");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.body, "<p>");
    EXPECT_EQ(page.headers, (std::vector<std::pair<std::string, std::string>>{{"Content-Type", "text/html"},
                                                                             {"Content-Security-Policy", "csp"}}));
    // Without a policy the header is left out, not sent empty, so Content-Type stands alone.
    EXPECT_EQ(answer_page_request(service, "/asset").headers.size(), 1u);

    // A failure to serve becomes a 500 whose plain-text body is the error itself.
    const auto broken = answer_page_request(service, "/broken");
    EXPECT_EQ(broken.status, 500);
    EXPECT_EQ(broken.body, "tabla rota");
    EXPECT_EQ(broken.content_type, "text/plain");
    // A service whose serve was never set is answered with a 500 and not called.
    const auto unserved = answer_page_request(PageService{}, "/");
    EXPECT_EQ(unserved.status, 500);
    EXPECT_EQ(unserved.body, "Quillbox aún no sirve sus páginas");
}

TEST(WebViewSettings, WhatNoBackendMakesIsRefusedByName) {
    config::WindowDefinition definition;
    definition.label = "main";
    EXPECT_TRUE(check_web_view_settings(definition));
    definition.theme = "dark";
    definition.transparent = true;
    EXPECT_TRUE(check_web_view_settings(definition));
    // Changes a copy, so each refusal is tested alone on top of the accepted dark, transparent
    // definition. It gives an empty string when the settings are accepted, which then fails the
    // comparison with the expected message.
    const auto refused = [&](auto change) {
        config::WindowDefinition asked = definition;
        change(asked);
        const auto checked = check_web_view_settings(asked);
        return checked ? std::string() : checked.error();
    };
    EXPECT_EQ(refused([](auto& d) { d.browser_extensions = true; }),
              "la ventana main pide extensiones del navegador, y Quillbox no carga ninguna");
    EXPECT_EQ(refused([](auto& d) { d.private_browsing = true; }),
              "la ventana main pide navegación privada, y sus páginas no guardan nada que ocultar");
    EXPECT_EQ(refused([](auto& d) { d.theme = "sepia"; }), "la ventana main pide el tema «sepia», y solo hay «light» y «dark»");
}

TEST(Placement, AWindowStaysOnTheWorkAreaAndNeverBelowItsLeastSize) {
    const ScreenRect work{0, 40, 1280, 984};  // a panel on top
    struct Case {
        const char* what;
        ScreenRect wanted;
        bool centred;
        std::optional<std::pair<int, int>> least;
        ScreenRect placed;
    };
    // Centring 800x600 gives x = (1280 - 800) / 2 = 240 and y = 40 + (984 - 600) / 2 = 232.
    // Pulling back gives x = 1280 - 800 = 480 and y = 40 + 984 - 600 = 424. In the last row the
    // width is first cut to 1280 and then raised to the least 1400, so the window overhangs on the
    // right and keeps its left edge on the area; the height of 984 is already above 900.
    const Case cases[] = {
        {"centred", {0, 0, 800, 600}, true, std::nullopt, {240, 232, 800, 600}},
        {"kept where the system put it", {100, 200, 800, 600}, false, std::nullopt, {100, 200, 800, 600}},
        {"pulled back from the right edge", {1000, 900, 800, 600}, false, std::nullopt, {480, 424, 800, 600}},
        {"pulled down from under the panel", {-50, 0, 800, 600}, false, std::nullopt, {0, 40, 800, 600}},
        {"larger than the area, centred", {0, 0, 2000, 1500}, true, std::nullopt, {0, 40, 1280, 984}},
        {"larger than the area, least size kept", {0, 0, 2000, 1500}, true, std::pair{1400, 900}, {0, 40, 1400, 984}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(place_window(work, c.wanted, c.centred, c.least), c.placed) << c.what;
    }
}

}  // namespace
}  // namespace quillbox::platform
