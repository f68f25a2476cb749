#pragma once
// Quillbox's setup hook: runs once on the UI thread, right after both windows exist, and keeps
// the tray icon and the hotkey registration for as long as it lives.
#include <memory>
#include <ostream>
#include <set>
#include <string>

#include "config/configuration.hpp"
#include "platform/backend.hpp"
#include "shell/bridge.hpp"

namespace quillbox::shell {

class SetupHook {
public:
    // Lines about the hotkey that the user should know of, but that end nothing, go to `notices`.
    SetupHook(const config::Configuration& config, platform::Backend& backend, EventSink& events,
              std::ostream& notices);

    // Builds the tray icon with its menu, then registers Ctrl+Space. Each step runs only when the
    // one before succeeded; the first failure ends the hook with its cause.
    platform::Outcome run();
    // After a failed run: whether the tray was built, so that it was the hotkey that failed.
    bool tray_built() const { return tray_ != nullptr; }

private:
    void notice(const std::string& line);

    const config::Configuration& config_;
    platform::Backend& backend_;
    EventSink& events_;
    std::ostream& notices_;
    // A desktop answers again after every restart of its portal; the user hears each answer once.
    std::set<std::string> said_;
    std::unique_ptr<platform::Handle> tray_;
    std::unique_ptr<platform::Handle> hotkey_;
};

}  // namespace quillbox::shell
