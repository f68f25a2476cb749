#pragma once
// What the shell does when the web process behind its pages dies: load the pages again, so the
// manager and quick search come back with the store read afresh; but when it dies again soon
// after such a reload, stop, because reloading would only feed a crash loop.
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/page_host.hpp"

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

// How a page's web process ended, in Quillbox's words, whichever backend told it.
std::string_view page_process_end_text(platform::PageProcessEnd how);

// The line for standard error that says what happened and what the shell does about it.
std::string page_recovery_report(PageRecovery::Action action, platform::PageProcessEnd how);

// The rule above for each window. The pages start out sharing one process, so one death is
// reported by several pages together: they are handled together, with one line for all.
class PageRecoveries {
public:
    struct Decision {
        std::vector<std::string> reload;  // the windows whose pages load again
        std::vector<std::string> lines;   // for standard error, at most one per action
    };
    Decision process_ended(const std::vector<std::string>& window_labels, platform::PageProcessEnd how,
                          PageRecovery::Clock::time_point now);

private:
    std::map<std::string, PageRecovery, std::less<>> by_window_;
};

}  // namespace quillbox::shell
