#pragma once
// Activations of one desktop action that come closer together than a short quiet time are one: a
// flood of calls on the session bus, or a held key that repeats the command bound to the action,
// runs it once instead of once a call (each run shows, hides or focuses a window, which costs the
// UI thread a round trip to the display). Every call the first one absorbs is answered with what
// that one came to. UI thread only.
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace quillbox::shell {

class RepeatGate {
public:
    using Clock = std::chrono::steady_clock;
    // Shorter than any two presses a person means as two, longer than a key's repeat.
    static constexpr Clock::duration default_quiet = std::chrono::milliseconds(100);

    explicit RepeatGate(Clock::duration quiet = default_quiet) : quiet_(quiet) {}

    // Runs `run` for `action` at `now` unless the action's previous activation is less than the
    // quiet time before: then this one is part of it, and keeps the quiet time going.
    bool activate(std::string_view action, Clock::time_point now, const std::function<bool()>& run);

private:
    struct Last {
        Clock::time_point at;  // the latest activation, run or absorbed
        bool done = false;     // what the run came to
    };
    Clock::duration quiet_;
    std::map<std::string, Last, std::less<>> last_;
};

}  // namespace quillbox::shell
