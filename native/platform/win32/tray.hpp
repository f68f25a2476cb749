#pragma once
// The notification-area icon: Shell_NotifyIconW (version 4) with Quillbox's tooltip, put back when
// the taskbar restarts, its clicks and its popup menu reported to the shell's handlers.
#include <windows.h>

#include <expected>
#include <memory>
#include <string>

#include "platform/backend.hpp"
#include "platform/numbered_menu.hpp"
#include "platform/win32/message_window.hpp"

namespace quillbox::win32 {

class Tray final : public platform::Handle, public MessageListener {
public:
    // The notifications come to the message window, which the tray listens to while it lasts.
    static std::expected<std::unique_ptr<Tray>, std::string> show(MessageWindow& owner, platform::TrayContent content,
                                                                  platform::TrayHandlers handlers);
    ~Tray() override;
    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;

    bool handle_message(UINT message, WPARAM wparam, LPARAM lparam) override;

    static constexpr UINT notify_message = WM_APP + 1;

private:
    Tray(MessageWindow& window, platform::TrayContent content, platform::TrayHandlers handlers)
        : window_(window),
          owner_(window.hwnd()),
          content_(std::move(content)),
          menu_(content_.entries),
          handlers_(std::move(handlers)) {}
    bool add();
    void redraw(UINT dpi);
    void show_menu(POINT at);

    MessageWindow& window_;
    HWND owner_;
    platform::TrayContent content_;
    platform::NumberedMenu menu_;
    platform::TrayHandlers handlers_;
    HICON icon_ = nullptr;
    int icon_side_ = 0;
    UINT taskbar_created_ = 0;
    bool version_4_ = true;
    bool added_ = false;
};

}  // namespace quillbox::win32
