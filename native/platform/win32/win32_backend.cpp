#include "platform/win32/win32_backend.hpp"

#include <knownfolders.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include <filesystem>

#include "config/grants.hpp"
#include "platform/win32/balloon.hpp"
#include "platform/win32/hotkey.hpp"
#include "platform/win32/text.hpp"
#include "platform/win32/tray.hpp"

namespace quillbox::win32 {
namespace {

std::filesystem::path program_folder() {
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
        // A path that doesn't fit is cut and the returned length equals the buffer size, so only a
        // smaller length means the whole path arrived. With 260 characters, a result of 260
        // doubles the buffer to 520 and asks again; 0 is a failure and gives an empty path.
        const DWORD length = ::GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
        if (length == 0) return {};
        if (length < name.size()) {
            name.resize(length);
            return std::filesystem::path(name).parent_path();
        }
        name.resize(name.size() * 2);
    }
}

std::optional<std::filesystem::path> local_app_data() {
    wchar_t* folder = nullptr;
    std::optional<std::filesystem::path> path;
    // The shell allocates the string, and the caller has to free it whether or not the call
    // succeeded. That is why the release below stands outside this branch; freeing null does
    // nothing.
    if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &folder)) && folder) {
        path = std::filesystem::path(folder);
    }
    ::CoTaskMemFree(folder);
    return path;
}

platform::PageProcessEnd process_end_of(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    switch (kind) {
        case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE: return platform::PageProcessEnd::unresponsive;
        case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED: return platform::PageProcessEnd::browser_ended;
        default: return platform::PageProcessEnd::crashed;
    }
}

// The running copy's answers to a second start's request for the manager.
constexpr LRESULT manager_not_shown = 0;
constexpr LRESULT manager_shown = 1;
constexpr LRESULT manager_after_start = 2;  // still starting: shown once it exists

}  // namespace

Win32Backend::Win32Backend(const config::Configuration& config) : config_(config) {}

// The order matters: windows go before the environment they share, and both before CoUninitialize,
// because COM objects must not outlive their apartment. Member destructors would run only after
// this body, too late for that.
Win32Backend::~Win32Backend() {
    windows_.clear();
    environment_.reset();
    if (instance_mutex_ != nullptr) ::CloseHandle(instance_mutex_);
    if (com_started_) ::CoUninitialize();
}

// One copy per user session: a second start asks the running one for the activate action and ends.
platform::InstanceClaim Win32Backend::claim_instance(platform::DesktopActions actions) {
    using Role = platform::InstanceClaim::Role;
    actions_ = std::move(actions);
    const std::wstring name = L"Local\\" + wide(config_.identity.identifier);
    instance_mutex_ = ::CreateMutexW(nullptr, FALSE, name.c_str());
    if (instance_mutex_ == nullptr) return {Role::failed, false, "CreateMutexW: " + last_error_text()};
    if (::GetLastError() != ERROR_ALREADY_EXISTS) return {};
    const std::wstring class_name = wide(config_.identity.identifier);
    HWND running = nullptr;
    // The running copy may still be starting: its window comes a moment after its mutex.
    for (int attempt = 0; attempt < 50 && running == nullptr; ++attempt) {
        running = ::FindWindowW(class_name.c_str(), nullptr);
        if (running == nullptr) ::Sleep(100);
    }
    if (running == nullptr) return {Role::silent, false, "no tiene ventana"};
    DWORD process = 0;
    ::GetWindowThreadProcessId(running, &process);
    // Our start came from the user, so we may hand the right to come forward on.
    ::AllowSetForegroundWindow(process);
    DWORD_PTR done = 0;
    if (!::SendMessageTimeoutW(running, MessageWindow::show_manager_message, 0, 0, SMTO_ABORTIFHUNG, 5000, &done)) {
        return {Role::silent, false, last_error_text()};
    }
    platform::InstanceClaim claim{Role::answered, done == manager_shown || done == manager_after_start, ""};
    claim.starting = done == manager_after_start;
    return claim;
}

bool Win32Backend::run_desktop_action(std::string_view name, const platform::Activation& activation) {
    for (const auto& action : actions_.actions) {
        // An action with an empty function counts as not done, the same as an unknown name.
        if (action.name == name) return action.run && action.run(activation);
    }
    return false;
}

platform::Outcome Win32Backend::init() {
    const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(com)) return std::unexpected("CoInitializeEx: " + hresult_text(com));
    com_started_ = true;
    // The manifest says so too; a copy started without it must still size for each monitor.
    ::SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);

    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WebWindow::register_classes(instance);
    if (!message_window_.create(instance, wide(config_.identity.identifier))) {
        return std::unexpected("no se pudo crear la ventana de mensajes: " + last_error_text());
    }
    message_window_.fallback = [this](UINT message, WPARAM wparam, LPARAM lparam, bool& handled) {
        return own_message(message, wparam, lparam, handled);
    };

    const auto local = local_app_data();
    if (!local) return std::unexpected(std::string("no se pudo localizar LOCALAPPDATA"));
    user_data_ = *local / wide(config_.identity.product_name) / L"WebView2";
    auto environment = WebViewEnvironment::create(program_folder(), user_data_);
    if (!environment) return std::unexpected(environment.error());
    environment_ = std::move(*environment);
    return {};
}

LRESULT Win32Backend::own_message(UINT message, WPARAM, LPARAM, bool& handled) {
    if (message == MessageWindow::ready_message) {
        handled = true;
        if (auto ready = std::exchange(on_ready_, nullptr)) ready();
        started_ = true;
        // A second start came while this one was still making its windows.
        if (std::exchange(manager_wanted_, false)) run_desktop_action(actions_.activate_action, {});
        return 0;
    }
    if (message == MessageWindow::recreate_message) {
        handled = true;
        recreate_lost_web_views();
        return 0;
    }
    if (message == MessageWindow::ui_tasks_message) {
        handled = true;
        ui_tasks_.run();
        return 0;
    }
    if (message == MessageWindow::quit_message) {
        handled = true;
        request_exit(0);
        return 1;
    }
    if (message == MessageWindow::show_manager_message) {
        handled = true;
        if (!started_) {
            manager_wanted_ = true;
            return manager_after_start;
        }
        return run_desktop_action(actions_.activate_action, {}) ? manager_shown : manager_not_shown;
    }
    return 0;
}

platform::Outcome Win32Backend::create_window(const config::WindowDefinition& definition) {
    if (auto fresh = windows_.check_new(definition.label); !fresh) return fresh;
    auto window = WebWindow::create(*this, definition);
    if (!window) return std::unexpected(window.error());
    windows_.add(definition.label, std::move(*window));
    return {};
}

platform::HandleOrFailure Win32Backend::build_tray(platform::TrayContent content, platform::TrayHandlers handlers) {
    auto tray = Tray::show(message_window_, std::move(content), std::move(handlers));
    if (!tray) return std::unexpected(tray.error());
    return std::move(*tray);
}

// The shortcut's name and description are for desktops that list shortcuts; Windows has no such list.
platform::HandleOrFailure Win32Backend::register_hotkey(const platform::ShortcutRequest&,
                                                        platform::HotkeyHandlers handlers) {
    // The key combination isn't taken from the request, and of the handlers only pressed is kept.
    // It gets an empty activation.
    auto hotkey = Hotkey::register_for(message_window_, [pressed = handlers.pressed] {
        if (pressed) pressed({});
    });
    if (!hotkey) return std::unexpected(hotkey.error());
    return std::move(*hotkey);
}

int Win32Backend::run(std::function<void()> on_ready) {
    // An exit requested before the loop starts returns its status at once, and on_ready is never
    // called.
    if (exit_requested_) return exit_status_;
    on_ready_ = std::move(on_ready);
    // The first message of the loop, ahead of any input.
    ::PostMessageW(message_window_.hwnd(), MessageWindow::ready_message, 0, 0);
    loop_running_ = true;
    MSG message;
    while (!exit_requested_) {
        const BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
        // 0 means WM_QUIT and -1 an error. Either way the status returned is the stored one, not
        // the one in the message.
        if (got == 0 || got == -1) break;
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    loop_running_ = false;
    return exit_status_;
}

platform::Window* Win32Backend::find_window(std::string_view label) { return windows_.find(label); }

void Win32Backend::request_exit(int status) {
    // The first request wins: after request_exit(3), the request_exit(0) that follows the last
    // window's destruction leaves the status at 3.
    if (exit_requested_) return;
    exit_requested_ = true;
    exit_status_ = status;
    // The flag alone isn't enough: a request made from a sent message is handled inside
    // GetMessageW, which would go on waiting without a posted quit.
    if (loop_running_) ::PostQuitMessage(status);
}

platform::Outcome Win32Backend::send_to_page(std::string_view window_label, std::string_view text) {
    return windows_.send(window_label, text);
}

platform::Outcome Win32Backend::open_url(std::string_view url) {
    const std::wstring address = wide(url);
    // The browser that opens is another program: this one, which the user just clicked, may hand
    // it the right to come to the front.
    ::AllowSetForegroundWindow(ASFW_ANY);
    SHELLEXECUTEINFOW execute{};
    execute.cbSize = sizeof execute;
    execute.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    execute.lpVerb = L"open";
    execute.lpFile = address.c_str();
    execute.nShow = SW_SHOWNORMAL;
    // ShellExecuteExW says why in the thread's last error, a system error code (unlike the
    // SE_ERR_* values ShellExecuteW returns).
    if (!::ShellExecuteExW(&execute)) return std::unexpected(last_error_text());
    return {};
}

platform::Outcome Win32Backend::reload_page(std::string_view window_label) {
    // A web view closed with its browser process cannot reload: it is made anew.
    if (WebWindow* window = windows_.find(window_label); window != nullptr && window->has_lost_web_view()) {
        ::PostMessageW(message_window_.hwnd(), MessageWindow::recreate_message, 0, 0);
        return {};
    }
    return windows_.reload(window_label);
}

// A new environment (the old one's browser process is gone), then a new web view for each window
// that lost its own, each navigated to its page.
void Win32Backend::recreate_lost_web_views() {
    // Making the environment runs the message loop, which may bring the next window's request:
    // the run under way serves every window that lost its web view.
    if (recreating_) return;
    recreating_ = true;
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{recreating_};
    if (environment_lost_) {
        auto environment = WebViewEnvironment::create(program_folder(), user_data_);
        if (!environment) {
            notify("Quillbox", "no se pudieron abrir de nuevo las ventanas de Quillbox: " + environment.error());
            return;
        }
        environment_ = std::move(*environment);
        environment_lost_ = false;
    }
    for (const auto& [label, window] : windows_.windows()) {
        if (!window->has_lost_web_view()) continue;
        windows_.page_replaced(label);
        static_cast<void>(window->recreate_web_view());
    }
}

void Win32Backend::open_external(std::string_view url) {
    // Nobody waits for a reply here, so a refused address and a failed opening are both dropped
    // silently.
    if (!config::check_open_url(config_.permissions, url)) return;
    static_cast<void>(open_url(url));
}

// Which process failed decides: a page's renderer that exited or hung goes to the shell's reload
// rule; the browser process takes every web view with it, which must be made anew (still by the
// rule); the runtime brings back any other process (GPU, utility, a frame's) by itself.
void Win32Backend::page_process_failed(std::string_view label, COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    switch (kind) {
        case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
        case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
            break;
        case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
            environment_lost_ = true;
            if (WebWindow* window = windows_.find(label)) window->web_view_lost();
            break;
        default:
            return;
    }
    if (service_.process_ended) service_.process_ended({std::string(label)}, process_end_of(kind));
}

// Called from the window's own WM_DESTROY, which touches nothing of it afterwards.
void Win32Backend::window_destroyed(std::string_view label) { windows_.destroyed(label); }

void Win32Backend::notify(std::string_view summary, std::string_view body) {
    show_balloon(summary, body);
}

}  // namespace quillbox::win32
