#pragma once
// One Quillbox window on Win32: a top-level window made from its definition, sized in logical
// pixels for its monitor's DPI, hosting a WebView2 controller that shows the window's page.
#include <windows.h>

#include <WebView2.h>

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "config/configuration.hpp"
#include "platform/win32/com.hpp"
#include "platform/window.hpp"

namespace quillbox::win32 {

class Win32Backend;

class WebWindow final : public platform::Window {
public:
    static std::expected<std::unique_ptr<WebWindow>, std::string> create(Win32Backend& backend,
                                                                         const config::WindowDefinition& definition);
    ~WebWindow() override;
    WebWindow(const WebWindow&) = delete;
    WebWindow& operator=(const WebWindow&) = delete;

    platform::Outcome show() override;
    platform::Outcome hide() override;
    platform::Outcome unminimize() override;
    platform::Outcome set_focus(const platform::Activation& activation) override;
    std::expected<bool, std::string> is_visible() override;

    HWND hwnd() const { return hwnd_; }
    const std::string& label() const { return label_; }
    // Hands a bridge text (a reply or an event) to the page.
    void post_to_page(std::string_view text);
    void reload_page();
    // The browser process behind the page exited: the web view is closed for good.
    void web_view_lost() { web_view_lost_ = true; }
    bool has_lost_web_view() const { return web_view_lost_; }
    // A new controller from the backend's (new) environment, and the page navigated anew.
    std::expected<void, std::string> recreate_web_view();

    static void register_classes(HINSTANCE instance);

private:
    WebWindow(Win32Backend& backend, const config::WindowDefinition& definition);
    std::expected<void, std::string> attach_web_view();
    void close_web_view();
    void configure_settings();
    void watch_page();
    void trim_context_menu(ICoreWebView2ContextMenuRequestedEventArgs* args);
    void start_native_drag();
    void fit_web_view();
    void set_icons(UINT dpi);
    void place_on_a_screen();
    LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
    static LRESULT CALLBACK window_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

    Win32Backend& backend_;
    const config::WindowDefinition& definition_;
    std::string label_;
    HWND hwnd_ = nullptr;
    HICON icon_small_ = nullptr;
    HICON icon_large_ = nullptr;
    ComPtr<ICoreWebView2Controller> controller_;
    ComPtr<ICoreWebView2> web_view_;
    bool web_view_lost_ = false;
    // Without the runtime's own drag regions the page's script asks for the move (older runtimes).
    bool script_drag_ = false;
    // The DPI the window was last sized for, to tell a changed scale while it was hidden.
    UINT placed_dpi_ = 96;
};

}  // namespace quillbox::win32
