#include "shell/repeat_gate.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes.hpp"
#include "shell/app_actions.hpp"

namespace quillbox::shell {
namespace {

using namespace std::chrono_literals;
using testing::FakeApplication;
using Log = std::vector<std::string>;

struct Call {
    std::string action;
    RepeatGate::Clock::duration at;
};

// Which of the calls ran, for calls at the given times since an arbitrary start.
std::vector<std::size_t> runs_of(const std::vector<Call>& calls) {
    RepeatGate gate(100ms);
    std::vector<std::size_t> ran;
    const RepeatGate::Clock::time_point start{};
    for (std::size_t i = 0; i < calls.size(); ++i) {
        gate.activate(calls[i].action, start + calls[i].at, [&] {
            ran.push_back(i);
            return true;
        });
    }
    return ran;
}

TEST(RepeatGate, ABurstOfOneActionRunsOnceAndEachActionHasItsOwnQuietTime) {
    std::vector<Call> flood;
    for (int n = 0; n < 1000; ++n) flood.push_back({"quick-search", n * 800us});  // 1,000 calls in 0.8 s
    const struct {
        const char* what;
        std::vector<Call> calls;
        std::vector<std::size_t> ran;
    } cases[] = {
        {"a flood", flood, {0}},
        {"calls a quiet time apart", {{"quick-search", 0ms}, {"quick-search", 100ms}, {"quick-search", 200ms}}, {0, 1, 2}},
        // A held key: each repeat comes 33 ms after the one before, so the quiet time never ends.
        {"a held key", {{"q", 0ms}, {"q", 33ms}, {"q", 66ms}, {"q", 99ms}, {"q", 132ms}, {"q", 240ms}}, {0, 5}},
        {"another action amid a burst", {{"quick-search", 0ms}, {"show-manager", 10ms}, {"quick-search", 20ms},
                                         {"show-manager", 130ms}}, {0, 1, 3}},
    };
    for (const auto& c : cases) EXPECT_EQ(runs_of(c.calls), c.ran) << c.what;
}

TEST(RepeatGate, AbsorbedCallsAnswerWithWhatTheRunCameTo) {
    RepeatGate gate(100ms);
    const RepeatGate::Clock::time_point start{};
    int runs = 0;
    const auto gone = [&] {
        ++runs;
        return false;  // the window is gone
    };
    EXPECT_FALSE(gate.activate("show-manager", start, gone));
    EXPECT_FALSE(gate.activate("show-manager", start + 50ms, [] { return true; }));
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(gate.activate("show-manager", start + 200ms, [] { return true; }));
}

// The desktop's actions as exported: a flood of quick-search calls shows the window once.
TEST(RepeatGate, TheExportedActionsGoThroughOneGate) {
    FakeApplication app;
    app.add_window("main");
    auto& quick = app.add_window("quick");
    const auto exported = desktop_actions(app);
    ASSERT_EQ(exported.actions[1].name, "quick-search");
    for (int n = 0; n < 1000; ++n) EXPECT_TRUE(exported.actions[1].run(testing::at(7)));
    EXPECT_TRUE(exported.actions[0].run(testing::at(8)));
    EXPECT_TRUE(quick.visible);
    EXPECT_EQ(app.log, (Log{"quick.is_visible", "quick.show", "quick.set_focus@7", "main.show", "main.unminimize",
                            "main.set_focus@8"}));
}

}  // namespace
}  // namespace quillbox::shell
