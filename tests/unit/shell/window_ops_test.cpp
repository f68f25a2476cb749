/*
 * Checks the order of window operations behind showing the manager and toggling the quick window,
 * and that a failing or absent window does not upset it. Each case builds a fresh fake
 * application, picks which operations fail, makes one or two calls and compares the whole log,
 * questions included.
 */
#include "shell/window_ops.hpp"

#include <gtest/gtest.h>

#include "fakes.hpp"

namespace quillbox::shell {
namespace {

using testing::FakeApplication;
using Log = std::vector<std::string>;

TEST(ShowManager, RunsEveryStepInOrderEvenWhenStepsFail) {
    // The first set is written with its type so the list's element type can be deduced; the other
    // braces convert to it.
    for (const auto& failing : {std::set<std::string>{}, {"show"}, {"unminimize"}, {"show", "unminimize", "set_focus"}}) {
        FakeApplication app;
        app.add_window("main").failing = failing;
        app.add_window("quick");
        show_manager(app, testing::at(7));
        // The fake logs a step even when it fails, so the expected log is the same for all the
        // sets.
        EXPECT_EQ(app.log, (Log{"main.show", "main.unminimize", "main.set_focus@7"})) << failing.size();
    }
}

TEST(ShowManager, DoesNothingOnceMainIsGone) {
    FakeApplication app;
    app.add_window("quick");
    show_manager(app, testing::at(7));
    EXPECT_TRUE(app.log.empty());
}

TEST(ToggleQuick, HidesWhenVisibleAndShowsWithFocusOtherwise) {
    FakeApplication app;
    app.add_window("main");
    auto& quick = app.add_window("quick");
    toggle_quick(app, testing::at(9));
    EXPECT_TRUE(quick.visible);
    toggle_quick(app, testing::at(10));
    EXPECT_FALSE(quick.visible);
    // The moment 10 appears nowhere: the second toggle hides, and hiding sets no focus.
    EXPECT_EQ(app.log, (Log{"quick.is_visible", "quick.show", "quick.set_focus@9", "quick.is_visible", "quick.hide"}));
}

TEST(ToggleQuick, AFailedQuestionCountsAsHiddenAndAFailedShowStillFocuses) {
    struct Case {
        std::set<std::string> failing;
        bool visible;
        Log expected;
    };
    // In the first row the window is visible but the question fails, so it is shown, not hidden.
    // In the last, a failed hide is not followed by a show or a focus.
    const Case cases[] = {
        {{"is_visible"}, true, {"quick.is_visible", "quick.show", "quick.set_focus@3"}},
        {{"show"}, false, {"quick.is_visible", "quick.show", "quick.set_focus@3"}},
        {{"hide"}, true, {"quick.is_visible", "quick.hide"}},
    };
    for (const Case& c : cases) {
        FakeApplication app;
        auto& quick = app.add_window("quick");
        quick.failing = c.failing;
        quick.visible = c.visible;
        toggle_quick(app, testing::at(3));
        // Each set holds exactly one name, so begin() is valid and names the case.
        EXPECT_EQ(app.log, c.expected) << *c.failing.begin();
    }
}

TEST(ToggleQuick, HandsTheActivationToTheFocusAsItCame) {
    // An X server time, a Wayland activation token, or nothing: each reaches the window unchanged.
    const std::pair<platform::Activation, std::string> cases[] = {
        {testing::at(11), "quick.set_focus@11"},
        {platform::ActivationToken{"t-1"}, "quick.set_focus@token:t-1"},
        {platform::Activation{}, "quick.set_focus@now"},
    };
    for (const auto& [activation, focus] : cases) {
        // A new fake has its quick window hidden, so each case takes the showing path, where the
        // activation is used.
        FakeApplication app;
        app.add_window("quick");
        toggle_quick(app, activation);
        EXPECT_EQ(app.log, (Log{"quick.is_visible", "quick.show", focus}));
    }
}

TEST(ToggleQuick, DoesNothingOnceQuickIsGone) {
    FakeApplication app;
    app.add_window("main");
    toggle_quick(app, testing::at(3));
    EXPECT_TRUE(app.log.empty());
}

}  // namespace
}  // namespace quillbox::shell
