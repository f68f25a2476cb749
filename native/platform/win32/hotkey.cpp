/*
 * Registers Ctrl+Space with Windows and turns the WM_HOTKEY messages that reach the message window
 * into calls of `pressed`.
 */
#include "platform/win32/hotkey.hpp"

#include "platform/win32/text.hpp"

namespace quillbox::win32 {
namespace {

constexpr int hotkey_id = 1;

}  // namespace

std::expected<std::unique_ptr<Hotkey>, std::string> Hotkey::register_for(MessageWindow& owner,
                                                                        std::function<void()> pressed) {
    // MOD_NOREPEAT: a held key is one press.
    if (!::RegisterHotKey(owner.hwnd(), hotkey_id, MOD_CONTROL | MOD_NOREPEAT, VK_SPACE)) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_HOTKEY_ALREADY_REGISTERED) {
            return std::unexpected(std::string(platform::hotkey_taken_text));
        }
        return std::unexpected("no se pudo registrar el atajo Ctrl+Espacio: " + system_text(code));
    }
    // Made after the registration succeeded, since the destructor unregisters without asking.
    std::unique_ptr<Hotkey> hotkey(new Hotkey(owner, std::move(pressed)));
    owner.listen(hotkey.get());
    return hotkey;
}

Hotkey::~Hotkey() {
    // `window_` must outlive this object: both steps here use it.
    window_.stop_listening(this);
    ::UnregisterHotKey(window_.hwnd(), hotkey_id);
}

bool Hotkey::handle_message(UINT message, WPARAM wparam, LPARAM) {
    // WM_HOTKEY carries the id in wparam; another id is left to the listeners that follow.
    if (message != WM_HOTKEY || static_cast<int>(wparam) != hotkey_id) return false;
    if (pressed_) pressed_();
    return true;
}

}  // namespace quillbox::win32
