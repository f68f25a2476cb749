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

// Owns the page bridge and the setup hook's tray and hotkey for the life of the loop; the pages
// are served from `pages`. Returns the process's exit status. Every start-up failure (a second
// start among them) is written to `errors` as one line beginning with startup_failure_prefix,
// and ends the program with startup_failure_status; notices that end nothing go there too.
int run_application(const config::Configuration& config, const config::AssetTable& pages,
                    platform::Backend& backend, std::ostream& errors);

}  // namespace quillbox::shell
