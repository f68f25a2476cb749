#pragma once
// Quillbox's hidden window: it receives what is not for a visible window (the tray's notifications,
// the hotkey, the taskbar's restart, a second copy's request) and hands each message to whoever
// listens. A top-level window, never shown: message-only windows hear no broadcasts.
#include <windows.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace quillbox::win32 {

class MessageListener {
public:
    virtual ~MessageListener() = default;
    // True when the message was handled.
    virtual bool handle_message(UINT message, WPARAM wparam, LPARAM lparam) = 0;
};

class MessageWindow {
public:
    // Another copy asks for the manager with this message; the answer is 1 when it was shown.
    static constexpr UINT show_manager_message = WM_APP + 2;
    static constexpr UINT ready_message = WM_APP + 3;
    // The installer and uninstaller ask a running copy to end, as "Salir" does.
    static constexpr UINT quit_message = WM_APP + 4;
    // Tasks are waiting for the UI thread (PageHost::post_to_ui).
    static constexpr UINT ui_tasks_message = WM_APP + 5;
    // Web views lost with their browser process are made anew, from the loop (never from inside
    // the engine's own event).
    static constexpr UINT recreate_message = WM_APP + 6;

    // `class_name` is what a second copy looks for.
    bool create(HINSTANCE instance, const std::wstring& class_name);
    ~MessageWindow();

    HWND hwnd() const { return hwnd_; }
    void listen(MessageListener* listener) { listeners_.push_back(listener); }
    void stop_listening(MessageListener* listener) { std::erase(listeners_, listener); }
    // What is not a listener's: the window's own messages (ready, show manager).
    std::function<LRESULT(UINT, WPARAM, LPARAM, bool&)> fallback;

private:
    static LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
    HWND hwnd_ = nullptr;
    std::vector<MessageListener*> listeners_;
};

inline bool MessageWindow::create(HINSTANCE instance, const std::wstring& class_name) {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = procedure;
    window_class.hInstance = instance;
    window_class.lpszClassName = class_name.c_str();
    if (::RegisterClassExW(&window_class) == 0) return false;
    hwnd_ = ::CreateWindowExW(WS_EX_TOOLWINDOW, class_name.c_str(), L"Quillbox", WS_POPUP, 0, 0, 0, 0, nullptr,
                              nullptr, instance, this);
    return hwnd_ != nullptr;
}

inline MessageWindow::~MessageWindow() {
    if (hwnd_ != nullptr) {
        ::SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
        ::DestroyWindow(hwnd_);
    }
}

inline LRESULT CALLBACK MessageWindow::procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        const auto* creation = reinterpret_cast<const CREATESTRUCTW*>(lparam);
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(creation->lpCreateParams));
    }
    auto* self = reinterpret_cast<MessageWindow*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self != nullptr) {
        // A copy: a listener may stop listening while it handles the message.
        for (MessageListener* listener : std::vector<MessageListener*>(self->listeners_)) {
            if (std::find(self->listeners_.begin(), self->listeners_.end(), listener) == self->listeners_.end()) continue;
            if (listener->handle_message(message, wparam, lparam)) return 0;
        }
        if (self->fallback) {
            bool handled = false;
            const LRESULT result = self->fallback(message, wparam, lparam, handled);
            if (handled) return result;
        }
    }
    return ::DefWindowProcW(hwnd, message, wparam, lparam);
}

}  // namespace quillbox::win32
