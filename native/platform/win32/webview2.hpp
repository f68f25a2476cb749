#pragma once
// WebView2 for Quillbox's windows: the loader beside the program, one environment shared by the
// windows (its user data under %LOCALAPPDATA%\Quillbox\WebView2), Quillbox's own URI scheme
// registered with it, and a controller made for a window.
#include <windows.h>

#include <WebView2.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/win32/com.hpp"

namespace quillbox::win32 {

// The start-up failure when the engine cannot be had: what is missing and where to get it.
std::string missing_runtime_text(std::string_view detail);
// Custom schemes (ICoreWebView2EnvironmentOptions4) came with runtime 110: an older one shows
// blank windows.
inline constexpr int least_runtime_major = 110;
std::string outdated_runtime_text(std::string_view version);
// The major version of a runtime's version text ("131.0.2903.40", "131.0.2903.40 beta"); 0 if none.
int runtime_major(std::wstring_view version);

class WebViewEnvironment {
public:
    // Loads WebView2Loader.dll from the program's folder and makes the environment; runs the
    // calling thread's message loop until the engine answers.
    static std::expected<std::unique_ptr<WebViewEnvironment>, std::string> create(
        const std::filesystem::path& program_folder, const std::filesystem::path& user_data);
    ~WebViewEnvironment();
    WebViewEnvironment(const WebViewEnvironment&) = delete;
    WebViewEnvironment& operator=(const WebViewEnvironment&) = delete;

    ICoreWebView2Environment* get() const { return environment_.get(); }
    const std::string& version() const { return version_; }
    // A controller hosted in `parent`, made the same way: the loop runs until it exists.
    std::expected<ComPtr<ICoreWebView2Controller>, std::string> create_controller(HWND parent);

private:
    WebViewEnvironment() = default;
    HMODULE loader_ = nullptr;
    std::string version_;
    int major_ = 0;
    ComPtr<ICoreWebView2Environment> environment_;
};

// "HRESULT 0x80070002: The system cannot find the file specified."
std::string hresult_text(HRESULT result);

}  // namespace quillbox::win32
