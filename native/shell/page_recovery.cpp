/*
 * Decides, window by window, whether a dead web process leads to a reload or to giving up, and
 * words the report. Each window keeps its own last reload time and a given-up mark, which nothing
 * here clears. One call handles the windows that a death touched, then adds a single line per kind
 * of decision.
 */
#include "shell/page_recovery.hpp"

namespace quillbox::shell {

PageRecovery::Action PageRecovery::web_process_died(Clock::time_point now) {
    if (given_up_) return Action::ignore;
    // With deaths at 0, 6 and 9 seconds, the first two reload and the third, 3 seconds after a
    // reload, gives up. A gap of exactly settle_time still reloads.
    if (last_reload_ && now - *last_reload_ < settle_time) {
        given_up_ = true;
        return Action::give_up;
    }
    last_reload_ = now;
    return Action::reload;
}

std::string_view page_process_end_text(platform::PageProcessEnd how) {
    using End = platform::PageProcessEnd;
    switch (how) {
        case End::out_of_memory: return "superó el límite de memoria";
        case End::ended_on_request: return "se le pidió terminar";
        case End::unresponsive: return "dejó de responder";
        case End::browser_ended: return "se cerró el proceso del navegador";
        // Shares the general text below with any value the switch doesn't name.
        case End::crashed: break;
    }
    return "se cerró inesperadamente";
}

std::string page_recovery_report(PageRecovery::Action action, platform::PageProcessEnd how) {
    const std::string what = "Quillbox: el proceso de las páginas terminó (" + std::string(page_process_end_text(how)) + ")";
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

PageRecoveries::Decision PageRecoveries::process_ended(const std::vector<std::string>& window_labels,
                                                      platform::PageProcessEnd how,
                                                      PageRecovery::Clock::time_point now) {
    Decision outcome;
    bool gave_up = false;
    for (const auto& label : window_labels) {
        // A window seen for the first time gets a fresh record here. Labels must not repeat within
        // a call: the second would come 0 seconds after its own reload and give up.
        const auto action = by_window_[label].web_process_died(now);
        if (action == PageRecovery::Action::reload) outcome.reload.push_back(label);
        gave_up = gave_up || action == PageRecovery::Action::give_up;
    }
    if (!outcome.reload.empty()) outcome.lines.push_back(page_recovery_report(PageRecovery::Action::reload, how));
    // Both lines can appear for one death, when the windows were last reloaded at different times.
    if (gave_up) outcome.lines.push_back(page_recovery_report(PageRecovery::Action::give_up, how));
    return outcome;
}

}  // namespace quillbox::shell
