#pragma once
// The Windows backend: a Win32 message loop on a single-threaded COM apartment, one WebView2
// window per definition sharing one environment, Quillbox's own pages served from the asset
// table, the carrier of the page bridge, the notification-area icon, Ctrl+Space and one copy
// per user session.
#include <windows.h>

#include <WebView2.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "config/configuration.hpp"
#include "platform/backend.hpp"
#include "platform/ui_queue.hpp"
#include "platform/window_host.hpp"
#include "platform/win32/message_window.hpp"
#include "platform/win32/web_window.hpp"
#include "platform/win32/webview2.hpp"

namespace quillbox::win32 {

class Win32Backend final : public platform::Backend {
public:
    explicit Win32Backend(const config::Configuration& config);
    ~Win32Backend() override;
    Win32Backend(const Win32Backend&) = delete;
    Win32Backend& operator=(const Win32Backend&) = delete;

    // platform::Backend
    platform::InstanceClaim claim_instance(platform::DesktopActions actions) override;
    bool run_desktop_action(std::string_view name, const platform::Activation& activation) override;
    void set_page_messages(platform::PageMessages* messages) override { windows_.set_messages(messages); }
    void set_page_service(platform::PageService service) override { service_ = std::move(service); }
    platform::Outcome init() override;
    platform::Outcome create_window(const config::WindowDefinition& definition) override;
    platform::HandleOrFailure build_tray(platform::TrayContent content, platform::TrayHandlers handlers) override;
    platform::HandleOrFailure register_hotkey(const platform::ShortcutRequest& shortcut,
                                              platform::HotkeyHandlers handlers) override;
    // A balloon in the notification area, the one place a program without a console is heard.
    void notify(std::string_view summary, std::string_view body) override;
    int run(std::function<void()> on_ready) override;

    // platform::Application
    platform::Window* find_window(std::string_view label) override;
    void request_exit(int status) override;
    platform::Activation activation_now() override { return {}; }

    // platform::PageHost
    platform::Outcome send_to_page(std::string_view window_label, std::string_view text) override;
    platform::Outcome open_url(std::string_view url) override;
    platform::Outcome reload_page(std::string_view window_label) override;
    void post_to_ui(std::function<void()> task) override { ui_tasks_.post(std::move(task)); }

    platform::PageMessages* page_messages() const { return windows_.messages(); }
    WebViewEnvironment& web_environment() { return *environment_; }
    const platform::PageService& page_service() const { return service_; }
    // The reply for a page message while no shell listens.
    const std::string& not_listening_reply() const { return service_.not_listening_reply; }
    // A link away from Quillbox's pages: to the browser, when the opener's scope allows it.
    void open_external(std::string_view url);
    void page_process_failed(std::string_view label, COREWEBVIEW2_PROCESS_FAILED_KIND kind);
    // A window's web view began to show a new document.
    void page_replaced(std::string_view label) const { windows_.page_replaced(label); }
    void window_destroyed(std::string_view label);

private:
    LRESULT own_message(UINT message, WPARAM wparam, LPARAM lparam, bool& handled);
    void recreate_lost_web_views();

    const config::Configuration& config_;
    platform::PageService service_;
    platform::DesktopActions actions_;
    HANDLE instance_mutex_ = nullptr;
    bool com_started_ = false;
    MessageWindow message_window_;
    // Woken by a message to the hidden window: it is handled in the loop's order, also while a
    // menu or a move runs its own loop.
    platform::UiQueue ui_tasks_{
        [this] { ::PostMessageW(message_window_.hwnd(), MessageWindow::ui_tasks_message, 0, 0); }};
    std::filesystem::path user_data_;
    std::unique_ptr<WebViewEnvironment> environment_;
    // The browser process exited: the environment makes no more web views.
    bool environment_lost_ = false;
    bool recreating_ = false;
    // After the environment, so that the windows go first.
    platform::WindowHost<WebWindow> windows_{*this};
    std::function<void()> on_ready_;
    int exit_status_ = 0;
    bool exit_requested_ = false;
    bool loop_running_ = false;
    // The windows exist (the ready step ran); before, a second start's request waits for them.
    bool started_ = false;
    bool manager_wanted_ = false;
};

}  // namespace quillbox::win32
