/*
 * Builds the tray, then registers the hotkey, and connects their callbacks to the window, menu and
 * notice functions. The returned handles are kept as members, and a failed tray means the hotkey
 * is never tried.
 */
#include "shell/setup_hook.hpp"

#include "core/commands.hpp"
#include "shell/hotkey_notice.hpp"
#include "shell/tray_menu.hpp"
#include "shell/window_ops.hpp"

namespace quillbox::shell {

SetupHook::SetupHook(const config::Configuration& config, platform::Backend& backend, EventSink& events,
                     std::ostream& notices)
    : config_(config), backend_(backend), events_(events), notices_(notices) {}

platform::Outcome SetupHook::run() {
    // These callbacks and the hotkey's capture this, so the hook must still exist whenever the
    // backend calls one.
    auto tray = backend_.build_tray(
        tray_content(config_.default_window_icon),
        {[this](const platform::TrayIconEvent& event, const platform::Activation& activation) {
             handle_icon_event(event, backend_, activation);
         },
         [this](std::string_view id, const platform::Activation& activation) {
             handle_menu_item(id, backend_, events_, core::expansion_flag(), activation);
         }});
    if (!tray) return std::unexpected(tray.error());
    tray_ = std::move(*tray);

    auto hotkey = backend_.register_hotkey(
        quick_shortcut(),
        {[this](const platform::Activation& activation) { toggle_quick(backend_, activation); },
         [this](const platform::PortalBinding& binding) {
             if (auto line = binding_notice(binding)) notice(*line);
         },
         [this] { notice(x_programs_only_notice()); }});
    if (!hotkey) return std::unexpected(hotkey.error());
    hotkey_ = std::move(*hotkey);
    return {};
}

void SetupHook::notice(const std::string& line) {
    // Compares the whole text: the same answer twice prints once, but a binding to a different key
    // makes a new line and is heard.
    if (!said_.insert(line).second) return;
    notices_ << "Quillbox: " << line << '\n';
    notices_.flush();
}

}  // namespace quillbox::shell
