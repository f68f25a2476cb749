/*
 * Keeps each action's latest time and result, to choose between running the callback and repeating
 * its answer.
 */
#include "shell/repeat_gate.hpp"

namespace quillbox::shell {

bool RepeatGate::activate(std::string_view action, Clock::time_point now, const std::function<bool()>& run) {
    const auto found = last_.find(action);
    if (found != last_.end() && now - found->second.at < quiet_) {
        // With the default quiet time, calls at 0, 60 and 120 ms run once, as each absorbed call
        // restarts the wait.
        found->second.at = now;
        return found->second.done;
    }
    const bool done = run();
    last_.insert_or_assign(std::string(action), Last{now, done});
    return done;
}

}  // namespace quillbox::shell
