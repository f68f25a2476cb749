// Quillbox's entry point on Windows: configuration, then the Win32 backend and the shell's start-up
// sequence. A program of the Windows subsystem has no visible standard error: it writes to the
// console of the program that started it when there is one, and shows a start-up failure as a
// notification-area balloon.
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include "app/system_backend.hpp"
#include "config/configuration_thread.hpp"
#include "config/icon.hpp"
#include "config/packed_assets.hpp"
#include "platform/win32/icon.hpp"
#include "platform/win32/text.hpp"
#include "shell/startup.hpp"

namespace {

void attach_parent_console() {
    // Standard error already goes somewhere (a redirection, or wine's terminal): keep it.
    const HANDLE current = ::GetStdHandle(STD_ERROR_HANDLE);
    if (current != nullptr && current != INVALID_HANDLE_VALUE) return;
    if (!::AttachConsole(ATTACH_PARENT_PROCESS)) return;
    FILE* ignored = nullptr;
    ::freopen_s(&ignored, "CONOUT$", "w", stderr);
    ::freopen_s(&ignored, "CONOUT$", "w", stdout);
    std::ios::sync_with_stdio(true);
}

// Copies every line to standard error and keeps the start-up failure's.
class FailureLines : public std::stringbuf {
public:
    std::string failure;

protected:
    int sync() override {
        std::string text = str();
        str("");
        std::cerr << text << std::flush;
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            if (line.starts_with(quillbox::shell::startup_failure_prefix)) failure = line;
        }
        return 0;
    }
};

// The balloon lives as long as its icon: a few seconds, then the program ends.
void show_failure_balloon(const std::string& text) {
    using namespace quillbox;
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = ::DefWindowProcW;
    window_class.hInstance = instance;
    window_class.lpszClassName = L"QuillboxFailure";
    ::RegisterClassExW(&window_class);
    HWND owner = ::CreateWindowExW(0, window_class.lpszClassName, L"Quillbox", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                   instance, nullptr);
    if (owner == nullptr) return;
    HICON icon = win32::icon_handle(config::render_icon(::GetSystemMetrics(SM_CXSMICON)));
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = owner;
    data.uID = 1;
    data.uFlags = NIF_ICON | NIF_TIP | NIF_INFO;
    data.hIcon = icon;
    data.dwInfoFlags = NIIF_ERROR;
    lstrcpynW(data.szTip, L"Quillbox", ARRAYSIZE(data.szTip));
    lstrcpynW(data.szInfoTitle, L"Quillbox", ARRAYSIZE(data.szInfoTitle));
    lstrcpynW(data.szInfo, win32::wide(text).c_str(), ARRAYSIZE(data.szInfo));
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

}  // namespace

int main() {
    using namespace quillbox;
    attach_parent_console();
    // Built on its own large-stack thread; a failure ends the program with its own status.
    auto configuration = config::build_configuration();
    if (!configuration) {
        std::cerr << configuration.error().message << '\n';
        show_failure_balloon(configuration.error().message);
        return configuration.error().exit_status;
    }
    FailureLines lines;
    std::ostream errors(&lines);
    int status = 0;
    {
        app::SystemBackend backend(*configuration);
        status = shell::run_application(*configuration, config::embedded_page_assets(), backend, errors);
    }
    errors.flush();
    // The ordinary second start shows the running manager instead.
    const bool second_start = lines.failure.find("ya está en marcha") != std::string::npos;
    if (status != 0 && !lines.failure.empty() && !second_start) show_failure_balloon(lines.failure);
    return status;
}
