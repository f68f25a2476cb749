/*
 * Turns what became of the Ctrl+Space request into a Spanish notice, or into nothing when the
 * binding is as asked. A bound trigger arrives as free text, so it is lowercased, cut into keys
 * and mapped to common spellings before it is compared. The comparison only chooses between
 * silence and a notice that quotes the desktop's own text unchanged.
 */
#include "shell/hotkey_notice.hpp"

#include <algorithm>
#include <set>
#include <vector>

namespace quillbox::shell {
namespace {

// Changes only the bytes A to Z, so the bytes of accented UTF-8 letters pass through whole and no
// locale is consulted.
std::string lower_ascii(std::string_view text) {
    std::string lowered(text);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return lowered;
}

// Desktops write modifiers as "Ctrl+", "Control+" or GTK's "<Control>", and may translate the key.
std::string canonical_key(std::string key) {
    if (key == "ctrl" || key == "control" || key == "ctl" || key == "primary") return "ctrl";
    if (key == "space" || key == "espacio" || key == "spc") return "space";
    return key;
}

std::vector<std::string> split_keys(std::string_view description) {
    std::string text = lower_ascii(description);
    // "<Control>space" names the same keys as "Control+space".
    for (char& c : text) {
        if (c == '<') c = ' ';
        if (c == '>') c = '+';
    }
    std::vector<std::string> keys;
    std::string key;
    // Empty pieces are dropped, so the three separators in a row of "Ctrl + Space" still give two
    // keys.
    auto flush = [&] {
        if (!key.empty()) keys.push_back(canonical_key(key));
        key.clear();
    };
    for (char c : text) {
        if (c == '+' || c == ' ' || c == '-') {
            flush();
        } else {
            key.push_back(c);
        }
    }
    flush();
    return keys;
}

}  // namespace

bool names_ctrl_space(std::string_view trigger_description) {
    const auto keys = split_keys(trigger_description);
    // The set makes the order of the keys irrelevant, and the count catches repeats:
    // "Ctrl+Control+Space" has the right set but three keys, so it is refused.
    const std::set<std::string> distinct(keys.begin(), keys.end());
    return keys.size() == 2 && distinct == std::set<std::string>{"ctrl", "space"};
}

namespace {
constexpr std::string_view tray_remains =
    "la búsqueda rápida sigue disponible en el menú del icono de Quillbox en la bandeja";
}  // namespace

platform::ShortcutRequest quick_shortcut() {
    return {std::string(quick_shortcut_id), std::string(quick_shortcut_description), std::string(quick_shortcut_trigger)};
}

std::optional<std::string> binding_notice(const platform::PortalBinding& binding) {
    switch (binding.outcome) {
        case platform::BindingOutcome::bound:
            // A desktop that binds the shortcut without describing its trigger counts as having
            // granted it, since there is no other key to report.
            if (binding.trigger.empty() || names_ctrl_space(binding.trigger)) return std::nullopt;
            return "Ctrl+Espacio no está disponible; el escritorio asignó " + binding.trigger +
                   " a la búsqueda rápida";
        case platform::BindingOutcome::no_key:
            return "Ctrl+Espacio ya lo usa otro programa" + (binding.detail.empty() ? "" : " (" + binding.detail + ")") +
                   " y el escritorio dejó la búsqueda rápida sin atajo; "
                   "libera la tecla o elige otra en los atajos del escritorio; " + std::string(tray_remains);
        case platform::BindingOutcome::refused:
            return "no se permitió el atajo Ctrl+Espacio; " + std::string(tray_remains);
        case platform::BindingOutcome::failed:
            return "el portal de atajos globales no registró Ctrl+Espacio (" + binding.detail + "); " +
                   std::string(tray_remains);
    }
    // Reached only by a value that none of the cases names.
    return std::nullopt;
}

std::string x_programs_only_notice() {
    return "este escritorio Wayland no ofrece el portal de atajos globales: Ctrl+Espacio solo se oye en los "
           "programas X11; " + std::string(tray_remains);
}

}  // namespace quillbox::shell
