#pragma once
// What the shell does when the web process behind its pages dies: load the pages again, so the
// manager and quick search come back with the store read afresh; but when it dies again soon
// after such a reload, stop, because reloading would only feed a crash loop.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace quillbox::shell {

class PageRecovery {
public:
    using Clock = std::chrono::steady_clock;
    // A death this soon after a reload counts as the reload failing.
    static constexpr auto settle_time = std::chrono::seconds(5);

    enum class Action { reload, give_up, ignore };

    // One death of the web process (however many pages reported it). Ignored once given up.
    Action web_process_died(Clock::time_point now);

private:
    std::optional<Clock::time_point> last_reload_;
    bool given_up_ = false;
};

// The line for standard error that says what happened and what the shell does about it.
// `cause` is the platform's words for how the process ended.
std::string page_recovery_report(PageRecovery::Action action, std::string_view cause);

}  // namespace quillbox::shell
