#include "platform/win32/tray.hpp"

#include <shellapi.h>
#include <windowsx.h>

#include <algorithm>

#include "platform/win32/icon.hpp"
#include "platform/win32/text.hpp"

namespace quillbox::win32 {
namespace {

constexpr UINT icon_id = 1;
constexpr ULONGLONG add_patience_ms = 60000;
constexpr ULONGLONG add_retry_ms = 500;

NOTIFYICONDATAW icon_data(HWND owner) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = owner;
    data.uID = icon_id;
    return data;
}

}  // namespace

std::expected<std::unique_ptr<Tray>, std::string> Tray::show(MessageWindow& owner, platform::TrayContent content,
                                                             platform::TrayHandlers handlers) {
    std::unique_ptr<Tray> tray(new Tray(owner, std::move(content), std::move(handlers)));
    // The picture at the size the notification area draws.
    const int side = ::GetSystemMetricsForDpi(SM_CXSMICON, ::GetDpiForWindow(owner.hwnd()));
    tray->icon_ = icon_handle(tray->content_.icon.width == side ? tray->content_.icon : config::render_icon(side));
    tray->icon_side_ = side;
    if (tray->icon_ == nullptr) return std::unexpected("no se pudo crear el icono de la bandeja: " + last_error_text());
    // Explorer broadcasts this when it starts again; the icon must then be added anew.
    tray->taskbar_created_ = ::RegisterWindowMessageW(L"TaskbarCreated");
    // Heard even when Quillbox runs with more rights than Explorer.
    if (tray->taskbar_created_ != 0) {
        ::ChangeWindowMessageFilterEx(owner.hwnd(), tray->taskbar_created_, MSGFLT_ALLOW, nullptr);
    }
    owner.listen(tray.get());
    // At logon Explorer may not have its notification area yet: the icon is tried again every half
    // second, and at once when the taskbar says it is there, for a while before start-up fails.
    const ULONGLONG deadline = ::GetTickCount64() + add_patience_ms;
    ULONGLONG next_try = 0;
    DWORD error = 0;
    MSG message;
    while (!tray->added_) {
        const ULONGLONG now = ::GetTickCount64();
        if (now >= next_try) {
            if (tray->add()) break;
            error = ::GetLastError();
            next_try = now + add_retry_ms;
        }
        if (now >= deadline) {
            return std::unexpected("no se pudo mostrar el icono en la bandeja en " +
                                   std::to_string(add_patience_ms / 1000) + " s: " + system_text(error));
        }
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(std::min(next_try, deadline) - now),
                                    QS_ALLINPUT);
        while (!tray->added_ && ::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                ::PostQuitMessage(static_cast<int>(message.wParam));
                return std::unexpected(std::string("Quillbox terminó antes de mostrar su icono en la bandeja"));
            }
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
    }
    return tray;
}

bool Tray::add() {
    NOTIFYICONDATAW data = icon_data(owner_);
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
    data.uCallbackMessage = notify_message;
    data.hIcon = icon_;
    const std::wstring tip = wide(content_.tooltip);
    lstrcpynW(data.szTip, tip.c_str(), ARRAYSIZE(data.szTip));
    if (!::Shell_NotifyIconW(NIM_ADD, &data)) return false;
    added_ = true;
    data.uVersion = NOTIFYICON_VERSION_4;
    version_4_ = ::Shell_NotifyIconW(NIM_SETVERSION, &data) != FALSE;
    return true;
}

Tray::~Tray() {
    window_.stop_listening(this);
    NOTIFYICONDATAW data = icon_data(owner_);
    ::Shell_NotifyIconW(NIM_DELETE, &data);
    if (icon_ != nullptr) ::DestroyIcon(icon_);
}

// The notification area draws the icon at the small-icon size of the current scale: drawn again
// when the scale or the screen changes (the icon made at the logon scale would be blurred).
void Tray::redraw(UINT dpi) {
    const int side = ::GetSystemMetricsForDpi(SM_CXSMICON, dpi);
    if (side == icon_side_ || side <= 0) return;
    HICON icon = icon_handle(config::render_icon(side));
    if (icon == nullptr) return;
    NOTIFYICONDATAW data = icon_data(owner_);
    data.uFlags = NIF_ICON;
    data.hIcon = icon;
    ::Shell_NotifyIconW(NIM_MODIFY, &data);
    if (icon_ != nullptr) ::DestroyIcon(icon_);
    icon_ = icon;
    icon_side_ = side;
}

bool Tray::handle_message(UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == taskbar_created_ && taskbar_created_ != 0) {
        add();
        return true;
    }
    if (message == WM_DPICHANGED) {
        // The hidden window needs no new size: only the icon changes.
        redraw(LOWORD(wparam));
        return true;
    }
    if (message == WM_SETTINGCHANGE || message == WM_DISPLAYCHANGE) {
        redraw(::GetDpiForWindow(owner_));
        return false;
    }
    if (message != notify_message) return false;
    // Version 4: the event in the low word, the pointer's position in wparam; an older shell sends
    // the icon's id in wparam and no context-menu event.
    const POINT at = version_4_ ? POINT{GET_X_LPARAM(wparam), GET_Y_LPARAM(wparam)} : POINT{0, 0};
    using platform::MouseButton;
    using platform::TrayIconEventKind;
    switch (LOWORD(lparam)) {
        case WM_LBUTTONUP:
        case NIN_KEYSELECT:  // Enter or Space on the icon
            if (handlers_.icon_event) handlers_.icon_event({TrayIconEventKind::click, MouseButton::left, true}, {});
            break;
        case WM_LBUTTONDBLCLK:
            if (handlers_.icon_event) handlers_.icon_event({TrayIconEventKind::double_click, MouseButton::left, true}, {});
            break;
        case WM_CONTEXTMENU:
            // Version 4 sends it after the right button's release, and for the menu key.
            show_menu(at);
            break;
        case WM_RBUTTONUP:
            if (!version_4_) show_menu(at);
            break;
        default:
            break;
    }
    return true;
}

void Tray::show_menu(POINT at) {
    // The command ids are the menu's numbers.
    HMENU menu = ::CreatePopupMenu();
    for (int number = 1; number <= menu_.count(); ++number) {
        const auto& entry = menu_.entry(number);
        if (entry.kind == platform::TrayEntryKind::separator) {
            ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        } else {
            ::AppendMenuW(menu, MF_STRING, static_cast<UINT_PTR>(number), wide(entry.label).c_str());
        }
    }
    if (at.x == 0 && at.y == 0) ::GetCursorPos(&at);
    // The owner must be in front, or the menu stays open after a click elsewhere.
    ::SetForegroundWindow(owner_);
    const int chosen = static_cast<int>(::TrackPopupMenuEx(
        menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON | TPM_BOTTOMALIGN, at.x, at.y, owner_, nullptr));
    ::PostMessageW(owner_, WM_NULL, 0, 0);
    ::DestroyMenu(menu);
    // Nothing chosen is 0, the menu's root.
    if (const auto id = menu_.chosen(chosen); id && handlers_.menu_item_chosen) handlers_.menu_item_chosen(*id, {});
}

}  // namespace quillbox::win32
