#include "platform/win32/balloon.hpp"

#include <windows.h>

#include <shellapi.h>

#include <string>

#include "config/icon.hpp"
#include "platform/win32/icon.hpp"
#include "platform/win32/text.hpp"

namespace quillbox::win32 {

// The balloon lives as long as its icon: a few seconds, then the caller goes on (and usually ends).
void show_balloon(std::string_view title, std::string_view body) {
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = ::DefWindowProcW;
    window_class.hInstance = instance;
    window_class.lpszClassName = L"QuillboxBalloon";
    ::RegisterClassExW(&window_class);
    HWND owner = ::CreateWindowExW(0, window_class.lpszClassName, L"Quillbox", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                   instance, nullptr);
    if (owner == nullptr) return;
    HICON icon = icon_handle(config::render_icon(::GetSystemMetrics(SM_CXSMICON)));
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = owner;
    data.uID = 1;
    data.uFlags = NIF_ICON | NIF_TIP | NIF_INFO;
    data.hIcon = icon;
    data.dwInfoFlags = NIIF_ERROR;
    lstrcpynW(data.szTip, L"Quillbox", ARRAYSIZE(data.szTip));
    lstrcpynW(data.szInfoTitle, wide(std::string(title)).c_str(), ARRAYSIZE(data.szInfoTitle));
    lstrcpynW(data.szInfo, wide(std::string(body)).c_str(), ARRAYSIZE(data.szInfo));
    if (::Shell_NotifyIconW(NIM_ADD, &data)) {
        const DWORD until = ::GetTickCount() + 6000;
        MSG message;
        while (::GetTickCount() < until) {
            ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
            while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&message);
        }
        ::Shell_NotifyIconW(NIM_DELETE, &data);
    }
    ::DestroyIcon(icon);
    ::DestroyWindow(owner);
}

}  // namespace quillbox::win32
