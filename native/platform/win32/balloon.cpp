#include "platform/win32/balloon.hpp"

#include <windows.h>

#include <shellapi.h>

#include <string>

#include "config/icon.hpp"
#include "platform/win32/icon.hpp"
#include "platform/win32/text.hpp"

namespace quillbox::win32 {
namespace {

constexpr UINT balloon_message = WM_APP + 1;
// Time to read two lines; Windows says sooner when the balloon goes away or is clicked.
constexpr ULONGLONG longest_shown_ms = 10000;

// What fits a balloon's field of `room` characters (with its terminator): a longer text is cut at
// the last space before the end, with an ellipsis, instead of in the middle of a word.
std::wstring fitted(std::wstring text, std::size_t room) {
    if (text.size() < room) return text;
    text.resize(room - 2);
    if (const auto space = text.find_last_of(L' '); space != std::wstring::npos && space > room / 2) text.resize(space);
    while (!text.empty() && (text.back() == L',' || text.back() == L';' || text.back() == L' ')) text.pop_back();
    return text + L"\u2026";
}

LRESULT CALLBACK balloon_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == balloon_message) {
        // Under version 4 the low word is the event and the high word the icon's id, so with id 1
        // the whole value is 0x10000 plus the event and would match no case.
        switch (LOWORD(lparam)) {
            // Timed out, clicked or hidden all end the wait alike. The user data of a new window
            // is 0, so 1 can only come from here.
            case NIN_BALLOONTIMEOUT:
            case NIN_BALLOONUSERCLICK:
            case NIN_BALLOONHIDE:
                ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 1);
                break;
            default:
                break;
        }
        return 0;
    }
    return ::DefWindowProcW(hwnd, message, wparam, lparam);
}

}  // namespace

// The balloon lives as long as its icon: until it is gone or a few seconds passed, then the caller
// goes on (and usually ends).
void show_balloon(std::string_view title, std::string_view body) {
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = balloon_procedure;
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
    data.uFlags = NIF_ICON | NIF_TIP | NIF_INFO | NIF_MESSAGE;
    data.uCallbackMessage = balloon_message;
    data.hIcon = icon;
    data.dwInfoFlags = NIIF_ERROR;
    lstrcpynW(data.szTip, L"Quillbox", ARRAYSIZE(data.szTip));
    lstrcpynW(data.szInfoTitle, fitted(wide(title), ARRAYSIZE(data.szInfoTitle)).c_str(), ARRAYSIZE(data.szInfoTitle));
    lstrcpynW(data.szInfo, fitted(wide(body), ARRAYSIZE(data.szInfo)).c_str(), ARRAYSIZE(data.szInfo));
    if (::Shell_NotifyIconW(NIM_ADD, &data)) {
        data.uVersion = NOTIFYICON_VERSION_4;
        ::Shell_NotifyIconW(NIM_SETVERSION, &data);
        const ULONGLONG until = ::GetTickCount64() + longest_shown_ms;
        MSG message;
        while (::GetTickCount64() < until && ::GetWindowLongPtrW(owner, GWLP_USERDATA) == 0) {
            ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
            while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&message);
        }
        ::Shell_NotifyIconW(NIM_DELETE, &data);
    }
    ::DestroyIcon(icon);
    ::DestroyWindow(owner);
}

}  // namespace quillbox::win32
