#pragma once
// The tray's menu and what its entries and the icon's clicks do; no toolkit in sight.
#include <array>
#include <atomic>
#include <string_view>

#include "platform/backend.hpp"
#include "shell/bridge.hpp"

namespace quillbox::shell {

struct TrayMenuEntry {
    bool separator = false;
    std::string_view id;    // empty for a separator
    std::string_view text;  // empty for a separator
};

// Top to bottom, as every tray backend shows it.
inline constexpr std::array<TrayMenuEntry, 7> tray_menu_entries{{
    {false, "toggle", "Pausar expansión"},
    {true, "", ""},
    {false, "open", "Abrir gestor"},
    {false, "quick", "Búsqueda rápida (Ctrl+Espacio)"},
    {true, "", ""},
    {false, "about", "Acerca de Quillbox"},
    {false, "quit", "Salir"},
}};

inline constexpr std::string_view tray_icon_id = "quillbox-tray";
inline constexpr std::string_view tray_tooltip = "Quillbox · expansor de texto";
inline constexpr std::string_view show_about_event = "quillbox://show-about";

// What the backend's tray shows: the entries above, the tooltip, the icon.
platform::TrayContent tray_content(const config::Icon& icon);

// Runs the action of the chosen entry; unknown ids do nothing. `activation` is the click's, so
// the windows it raises may take focus from other programs; app events go to `events`.
void handle_menu_item(std::string_view id, platform::Application& app, EventSink& events,
                      std::atomic<bool>& expansion, const platform::Activation& activation);

// A released left click brings up the manager; every other event does nothing.
void handle_icon_event(const platform::TrayIconEvent& event, platform::Application& app,
                       const platform::Activation& activation);

}  // namespace quillbox::shell
