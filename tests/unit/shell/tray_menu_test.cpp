/*
 * Drives the tray menu's two entry points, handle_menu_item and handle_icon_event, against a
 * FakeApplication and compares the operations it logged with an exact ordered list. One fake is
 * passed for both application arguments of handle_menu_item, so window operations, events and the
 * exit request land in a single log. The 42 given through at() comes back as "@42" in the focus
 * entries, which shows that the activation was handed on. Tests that look at several results clear
 * the log between the calls.
 */
#include "shell/tray_menu.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "fakes.hpp"

namespace quillbox::shell {
namespace {

using testing::at;
using testing::FakeApplication;

// GoogleTest builds a new fixture for each test, so an erased window, a failing event or a flipped
// flag in one test does not reach the next.
class TrayMenuTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The log holds what the handlers do, not what they ask.
        app.log_queries = false;
        app.add_window("main");
        app.add_window("quick");
    }
    FakeApplication app;
    std::atomic<bool> expansion{true};
};

// What raising the manager logs, in order. The lists are compared whole, so a changed order fails
// as well as a missing step.
const std::vector<std::string> manager_up = {"main.show", "main.unminimize", "main.set_focus@42"};

// The second call tells inverting from merely clearing: true, false, true.
TEST_F(TrayMenuTest, ToggleInvertsTheFlagAndTouchesNothingElse) {
    handle_menu_item("toggle", app, app, expansion, at(42));
    EXPECT_FALSE(expansion.load());
    handle_menu_item("toggle", app, app, expansion, at(42));
    EXPECT_TRUE(expansion.load());
    EXPECT_TRUE(app.log.empty());
}

TEST_F(TrayMenuTest, OpenAndQuickRunTheirWindowOperations) {
    handle_menu_item("open", app, app, expansion, at(42));
    EXPECT_EQ(app.log, manager_up);

    app.log.clear();
    handle_menu_item("quick", app, app, expansion, at(42));
    EXPECT_EQ(app.log, (std::vector<std::string>{"quick.show", "quick.set_focus@42"}));
    EXPECT_TRUE(expansion.load());
}

TEST_F(TrayMenuTest, AboutRaisesTheManagerBeforeBroadcastingNull) {
    handle_menu_item("about", app, app, expansion, at(42));
    auto expected = manager_up;
    expected.push_back("event quillbox://show-about null");
    EXPECT_EQ(app.log, expected);
}

// With main gone no window operation is logged. The fake records the event although it is told to
// fail, and nothing may follow it.
TEST_F(TrayMenuTest, AboutStillBroadcastsWithoutManagerAndDropsASendFailure) {
    app.windows.erase("main");
    app.event_fails = true;
    handle_menu_item("about", app, app, expansion, at(42));
    EXPECT_EQ(app.log, (std::vector<std::string>{"event quillbox://show-about null"}));
}

TEST_F(TrayMenuTest, QuitAsksTheLoopToEndWithZero) {
    handle_menu_item("quit", app, app, expansion, at(42));
    EXPECT_EQ(app.log, (std::vector<std::string>{"exit 0"}));
}

TEST_F(TrayMenuTest, IdsAreComparedWholeAndCaseSensitively) {
    // Near misses: empty, other case, a space at either end, one letter short, one character more.
    // The log is not cleared inside the loop, so a single match would show at the end.
    for (std::string_view id : {"", "Quit", "QUICK", "toggle ", " open", "abou", "about2", "separator"}) {
        handle_menu_item(id, app, app, expansion, at(42));
    }
    EXPECT_TRUE(app.log.empty());
    EXPECT_TRUE(expansion.load());
}

TEST_F(TrayMenuTest, EveryEntryIdReachesAnAction) {
    // A typo between the menu model and the handler would leave an entry dead.
    for (const auto& entry : tray_menu_entries) {
        if (entry.separator) continue;
        app.log.clear();
        expansion = true;
        handle_menu_item(entry.id, app, app, expansion, at(42));
        // The toggle entry logs nothing, so it is recognised by the flag having gone from true to
        // false; the flag is set back to true before each entry for that reason.
        EXPECT_TRUE(!app.log.empty() || !expansion.load()) << entry.id;
    }
}

TEST_F(TrayMenuTest, OnlyAReleasedLeftClickShowsTheManager) {
    using K = platform::TrayIconEventKind;
    using B = platform::MouseButton;
    struct Case {
        platform::TrayIconEvent event;
        bool shows;
    };
    // The third value of an event is true for a release. Each refused case differs from the
    // accepted first one in a single value.
    const Case cases[] = {
        {{K::click, B::left, true}, true},
        {{K::click, B::left, false}, false},
        {{K::click, B::right, true}, false},
        {{K::click, B::middle, true}, false},
        {{K::double_click, B::left, true}, false},
    };
    for (const auto& c : cases) {
        app.log.clear();
        handle_icon_event(c.event, app, at(42));
        EXPECT_EQ(app.log, c.shows ? manager_up : std::vector<std::string>{})
            << static_cast<int>(c.event.kind) << "/" << static_cast<int>(c.event.button);
    }
}

}  // namespace
}  // namespace quillbox::shell
