// When the web process dies: reload, unless it died again soon after the last reload.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "shell/page_recovery.hpp"

namespace quillbox::shell {
namespace {

using Action = PageRecovery::Action;
using std::chrono::milliseconds;

TEST(PageRecovery, ReloadsUntilADeathFollowsAReloadTooSoon) {
    const struct {
        const char* name;
        std::vector<int> deaths_ms;  // moments of death, from a common start
        std::vector<Action> expected;
    } cases[] = {
        {"one death", {1000}, {Action::reload}},
        {"deaths far apart", {0, 5000, 60000}, {Action::reload, Action::reload, Action::reload}},
        {"dies again at once", {0, 200}, {Action::reload, Action::give_up}},
        {"dies again just before settling", {10000, 14999}, {Action::reload, Action::give_up}},
        {"nothing after giving up", {0, 100, 60000}, {Action::reload, Action::give_up, Action::ignore}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PageRecovery recovery;
        const auto start = PageRecovery::Clock::now();
        std::vector<Action> actions;
        for (int at : c.deaths_ms) actions.push_back(recovery.web_process_died(start + milliseconds(at)));
        EXPECT_EQ(actions, c.expected);
    }
}

}  // namespace
}  // namespace quillbox::shell
