#pragma once
// Ctrl+Space for the whole session: RegisterHotKey on Quillbox's message window.
#include <windows.h>

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "platform/backend.hpp"
#include "platform/win32/message_window.hpp"

namespace quillbox::win32 {

class Hotkey final : public platform::Handle, public MessageListener {
public:
    // Fails with the specified text when another program (or another Quillbox) holds it.
    static std::expected<std::unique_ptr<Hotkey>, std::string> register_for(MessageWindow& owner,
                                                                            std::function<void()> pressed);
    ~Hotkey() override;
    Hotkey(const Hotkey&) = delete;
    Hotkey& operator=(const Hotkey&) = delete;

    bool handle_message(UINT message, WPARAM wparam, LPARAM lparam) override;

private:
    Hotkey(MessageWindow& window, std::function<void()> pressed) : window_(window), pressed_(std::move(pressed)) {}
    MessageWindow& window_;
    std::function<void()> pressed_;
};

}  // namespace quillbox::win32
