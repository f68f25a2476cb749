#pragma once
// Quillbox's start-up from a built configuration: claim the session's single instance, build the
// application, run the loop, and once it is ready create the windows in order and run the setup
// hook.
#include <ostream>
#include <string>
#include <string_view>

#include "config/configuration.hpp"
#include "config/packed_assets.hpp"
#include "platform/backend.hpp"

namespace quillbox::shell {

inline constexpr std::string_view startup_failure_prefix = "error al arrancar Quillbox: ";
inline constexpr int startup_failure_status = 1;

// Why a second start ends, from what the running copy answered (or did not); or why the claim
// could not be made.
std::string second_start_text(const platform::InstanceClaim& claim);

// Where start-up failed, for what the user is told to do about it.
enum class StartupFault {
    running_copy_silent,     // another Quillbox holds the session and did not answer
    running_copy_no_manager, // another Quillbox holds the session and its manager was closed
    instance_claim,          // the session's single instance could not be claimed
    application,             // the display, the window icons, the web engine's set-up
    window,                  // a window could not be created
    tray,                    // the tray icon or its menu could not be built
    hotkey,                  // Ctrl+Space could not be registered
};

// What the desktop's notification says of a start-up failure, which a person reads rather than a
// script: a title that says Quillbox could not start, and a body with the cause as a sentence and
// what to do about it. (Standard error keeps its one line.)
struct StartupNotice {
    std::string summary;
    std::string body;
};
StartupNotice startup_notice(StartupFault fault, std::string_view cause);

// Owns the page bridge and the setup hook's tray and hotkey for the life of the loop; the pages
// are served from `pages`. Returns the process's exit status. Every start-up failure (a second
// start among them) is written to `errors` as one line beginning with startup_failure_prefix,
// and ends the program with startup_failure_status; notices that end nothing go there too.
int run_application(const config::Configuration& config, const config::AssetTable& pages,
                    platform::Backend& backend, std::ostream& errors);

}  // namespace quillbox::shell
