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

    static void register_classes(HINSTANCE instance);

private:
    WebWindow(Win32Backend& backend, const config::WindowDefinition& definition);
    std::expected<void, std::string> attach_web_view();
    void configure_settings();
    void watch_page();
    void fit_web_view();
    void set_icons(UINT dpi);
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
};

}  // namespace quillbox::win32
