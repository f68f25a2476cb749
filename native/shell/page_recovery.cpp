/*
 * Decides, window by window, whether pages load again after their web process ended, and words the
 * result for the log. Each window remembers its last reload; a death too soon after it makes that
 * window give up for good. The caller supplies the time and carries out the reloads.
 */
#include "shell/page_recovery.hpp"

namespace quillbox::shell {

PageRecovery::Action PageRecovery::web_process_died(Clock::time_point now) {
    if (given_up_) return Action::ignore;
    // The limit itself is outside: a death 4.9 s after a reload gives up, one at exactly 5 s
    // reloads again and starts a new wait.
    if (last_reload_ && now - *last_reload_ < settle_time) {
        given_up_ = true;
        return Action::give_up;
    }
    last_reload_ = now;
    return Action::reload;
}

std::string page_recovery_report(PageRecovery::Action action, std::string_view cause) {
    const std::string what = "Quillbox: el proceso de las páginas terminó (" + std::string(cause) + ")";
    switch (action) {
        case PageRecovery::Action::reload:
            return what + "; se cargan de nuevo";
        case PageRecovery::Action::give_up:
            return what + " otra vez, poco después de cargarlas de nuevo; no se cargan más hasta reiniciar Quillbox";
        case PageRecovery::Action::ignore:
            break;
    }
    return what;
}

PageRecoveries::Outcome PageRecoveries::process_ended(const std::vector<std::string>& window_labels,
                                                      std::string_view cause, PageRecovery::Clock::time_point now) {
    Outcome outcome;
    bool gave_up = false;
    for (const auto& label : window_labels) {
        // A label seen for the first time gets a fresh record here. Labels must be distinct within
        // a call, since a repeat would meet the reload just recorded and give up.
        const auto action = by_window_[label].web_process_died(now);
        if (action == PageRecovery::Action::reload) outcome.reload.push_back(label);
        gave_up = gave_up || action == PageRecovery::Action::give_up;
    }
    if (!outcome.reload.empty()) outcome.lines.push_back(page_recovery_report(PageRecovery::Action::reload, cause));
    if (gave_up) outcome.lines.push_back(page_recovery_report(PageRecovery::Action::give_up, cause));
    return outcome;
}

}  // namespace quillbox::shell
