#include "shell/page_recovery.hpp"

namespace quillbox::shell {

PageRecovery::Action PageRecovery::web_process_died(Clock::time_point now) {
    if (given_up_) return Action::ignore;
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

}  // namespace quillbox::shell
