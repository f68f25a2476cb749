#include "platform/win32/webview2.hpp"

#include <chrono>
#include <memory>
#include <cstdio>
#include <cstring>
#include <vector>

#include "config/origin.hpp"
#include "platform/win32/text.hpp"

namespace quillbox::win32 {
namespace {

using CreateEnvironment = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                                   ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

using GetVersion = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);

using EnvironmentCompleted = Handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                     IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                                     ICoreWebView2Environment*>;
using ControllerCompleted =
    Handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
            IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT, ICoreWebView2Controller*>;

// What a creation's completion handler hands back. Shared with the handler, which the engine may
// still hold, and call, after a wait that timed out.
template <class Made>
struct Answer {
    bool done = false;
    HRESULT outcome = E_FAIL;
    ComPtr<Made> made;
};

template <class Completed, class Made>
auto answering(const std::shared_ptr<Answer<Made>>& answer) {
    return Completed::make([answer](HRESULT result, Made* made) {
        answer->outcome = result;
        if (SUCCEEDED(result)) answer->made = ComPtr<Made>::share(made);
        answer->done = true;
        return S_OK;
    });
}

// The engine answers through the thread's message loop; a start-up that never hears back fails.
constexpr auto answer_timeout = std::chrono::seconds(60);

// Runs the message loop until done turns true. The flag is set by a completion handler that runs
// on this same thread during the loop, which is why a plain bool read through a reference is
// enough. False covers a timeout, a failed wait and a quit request alike, so callers report the
// three in the same words.
bool pump_until(const bool& done) {
    const auto deadline = std::chrono::steady_clock::now() + answer_timeout;
    MSG message;
    while (!done) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        // With no handles to wait for, this sleeps until a message arrives or 100 ms pass. The
        // short limit lets the deadline be checked even when the queue stays silent.
        if (::MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT) == WAIT_FAILED) return false;
        // Empties the queue before waiting again, because the wait wakes for new input and not for
        // messages it has already reported. Testing done here too leaves later messages for the
        // caller's own loop once the answer is in.
        while (!done && ::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            // PeekMessageW has taken WM_QUIT off the queue, so it is posted again with its exit
            // code; otherwise the program's main loop would never see the request to end.
            if (message.message == WM_QUIT) {
                ::PostQuitMessage(static_cast<int>(message.wParam));
                return false;
            }
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
    }
    return true;
}

wchar_t* co_string(std::wstring_view text) {
    // One copy of the characters and the terminator together: GCC 14 takes a separate store of the
    // terminator for one past a size that might have wrapped (-Warray-bounds).
    const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    auto* copy = static_cast<wchar_t*>(::CoTaskMemAlloc(bytes));
    if (copy == nullptr) return nullptr;
    const std::wstring terminated(text);
    std::memcpy(copy, terminated.c_str(), bytes);
    return copy;
}

// Quillbox's scheme: secure (so the page may use the clipboard), with an authority ("localhost").
class SchemeRegistration final : public ICoreWebView2CustomSchemeRegistration {
public:
    explicit SchemeRegistration(std::wstring name) : name_(std::move(name)) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ICoreWebView2CustomSchemeRegistration)) {
            *out = static_cast<ICoreWebView2CustomSchemeRegistration*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE get_SchemeName(LPWSTR* name) override {
        *name = co_string(name_);
        return *name ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE get_TreatAsSecure(BOOL* secure) override {
        *secure = TRUE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_TreatAsSecure(BOOL) override { return S_OK; }
    // The engine refuses every request to the scheme that carries an Origin not listed here, and
    // the pages' module script and style sheet carry their own origin.
    HRESULT STDMETHODCALLTYPE GetAllowedOrigins(UINT32* count, LPWSTR** origins) override {
        *count = 0;
        *origins = nullptr;
        auto** list = static_cast<LPWSTR*>(::CoTaskMemAlloc(sizeof(LPWSTR)));
        if (list == nullptr) return E_OUTOFMEMORY;
        list[0] = co_string(wide(config::page_origin));
        if (list[0] == nullptr) {
            ::CoTaskMemFree(list);
            return E_OUTOFMEMORY;
        }
        *count = 1;
        *origins = list;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetAllowedOrigins(UINT32, LPCWSTR*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE get_HasAuthorityComponent(BOOL* authority) override {
        *authority = TRUE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_HasAuthorityComponent(BOOL) override { return S_OK; }

private:
    std::wstring name_;
    // Starts at one, the creator's reference, so the first pointer must adopt the object; adding a
    // reference there would keep the count from reaching zero.
    std::atomic<ULONG> references_{1};
};

// The environment's options: the defaults, and Quillbox's scheme.
class EnvironmentOptions final : public ICoreWebView2EnvironmentOptions, public ICoreWebView2EnvironmentOptions4 {
public:
    EnvironmentOptions() { scheme_ = ComPtr<SchemeRegistration>::adopt(new SchemeRegistration(wide(config::page_scheme))); }
    // Both bases derive from IUnknown, so each cast selects the matching base part of the object.
    // IUnknown is answered through the same base every time, since COM compares that pointer to
    // tell whether two interfaces belong to one object. The scheme list is reachable only through
    // the Options4 interface.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ICoreWebView2EnvironmentOptions)) {
            *out = static_cast<ICoreWebView2EnvironmentOptions*>(this);
        } else if (IsEqualIID(riid, IID_ICoreWebView2EnvironmentOptions4)) {
            *out = static_cast<ICoreWebView2EnvironmentOptions4*>(this);
        } else {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override { return empty(value); }
    HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return empty(value); }
    HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
        // The SDK's own version: the oldest runtime that has what the headers describe.
        *value = co_string(QUILLBOX_WEBVIEW2_TARGET_VERSION);
        return *value ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
        *allow = FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override { return S_OK; }
    // Hands over a task-memory array of one pointer. The caller owns both the array and a
    // reference to its element, hence the AddRef; without it the caller's Release would use up the
    // reference scheme_ holds.
    HRESULT STDMETHODCALLTYPE GetCustomSchemeRegistrations(UINT32* count,
                                                           ICoreWebView2CustomSchemeRegistration*** out) override {
        auto** list = static_cast<ICoreWebView2CustomSchemeRegistration**>(
            ::CoTaskMemAlloc(sizeof(ICoreWebView2CustomSchemeRegistration*)));
        if (list == nullptr) return E_OUTOFMEMORY;
        list[0] = scheme_.get();
        list[0]->AddRef();
        *count = 1;
        *out = list;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetCustomSchemeRegistrations(UINT32, ICoreWebView2CustomSchemeRegistration**) override {
        return S_OK;
    }

private:
    static HRESULT empty(LPWSTR* value) {
        *value = co_string(L"");
        return *value ? S_OK : E_OUTOFMEMORY;
    }
    ComPtr<SchemeRegistration> scheme_;
    std::atomic<ULONG> references_{1};
};

}  // namespace

// Puts the system's message before the code, padded to eight digits: 0x80070002 gives the message
// followed by " (0x80070002)". The buffer needs 11 characters, terminator included.
std::string hresult_text(HRESULT result) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
    std::string text = system_text(static_cast<DWORD>(result));
    // system_text ends with the code in decimal; an HRESULT reads better in hexadecimal.
    if (const auto cut = text.rfind(" (os error "); cut != std::string::npos) text.resize(cut);
    return text + " (" + code + ")";
}

std::string missing_runtime_text(std::string_view detail) {
    return "falta el runtime WebView2 de Microsoft, con el que Quillbox muestra sus ventanas; se instala gratis desde "
           "https://developer.microsoft.com/microsoft-edge/webview2/ (" +
           std::string(detail) + ")";
}

std::string outdated_runtime_text(std::string_view version) {
    return "el runtime WebView2 de Microsoft de este equipo es la versión " + std::string(version) +
           ", y Quillbox necesita la " + std::to_string(least_runtime_major) +
           " o posterior para mostrar sus ventanas; se actualiza gratis desde "
           "https://developer.microsoft.com/microsoft-edge/webview2/";
}

int runtime_major(std::wstring_view version) {
    int major = 0;
    std::size_t i = 0;
    for (; i < version.size() && version[i] >= L'0' && version[i] <= L'9' && major < 100000; ++i) {
        major = major * 10 + (version[i] - L'0');
    }
    return i == 0 ? 0 : major;
}

namespace {

// The loader says "not found" only when no runtime is installed; anything else (a user-data folder
// that cannot be written, a full disk, a runtime that will not start) is said in the system's words.
bool runtime_missing(HRESULT result) {
    return result == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) || result == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
}

std::string start_failure_text(HRESULT result) {
    if (runtime_missing(result)) return missing_runtime_text(hresult_text(result));
    return "el runtime WebView2 de Microsoft no pudo arrancar: " + hresult_text(result);
}

}  // namespace

std::expected<std::unique_ptr<WebViewEnvironment>, std::string> WebViewEnvironment::create(
    const std::filesystem::path& program_folder, const std::filesystem::path& user_data) {
    std::unique_ptr<WebViewEnvironment> host(new WebViewEnvironment());
    // Only the copy beside the program: a loader found anywhere else on the search path is not ours.
    // It is part of Quillbox, not of the runtime: when it cannot be loaded (removed, or held by a
    // scanner) the runtime is not what is missing.
    const auto loader_path = program_folder / L"WebView2Loader.dll";
    host->loader_ = ::LoadLibraryExW(loader_path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (host->loader_ == nullptr) {
        return std::unexpected("no se pudo cargar WebView2Loader.dll, que Quillbox lleva junto a quillbox.exe: " +
                               last_error_text());
    }
    const auto create_environment = reinterpret_cast<CreateEnvironment>(
        reinterpret_cast<void*>(::GetProcAddress(host->loader_, "CreateCoreWebView2EnvironmentWithOptions")));
    const auto runtime_version = reinterpret_cast<GetVersion>(
        reinterpret_cast<void*>(::GetProcAddress(host->loader_, "GetAvailableCoreWebView2BrowserVersionString")));
    if (create_environment == nullptr || runtime_version == nullptr) {
        return std::unexpected("WebView2Loader.dll no es el cargador que Quillbox espera: " + last_error_text());
    }
    // An older runtime would start and then show blank windows: its version is read first.
    CoString version;
    const HRESULT asked = runtime_version(nullptr, version.put());
    if (FAILED(asked) || version.text == nullptr || *version.text == L'\0') {
        if (FAILED(asked) && !runtime_missing(asked)) return std::unexpected(start_failure_text(asked));
        return std::unexpected(missing_runtime_text(hresult_text(FAILED(asked) ? asked : HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND))));
    }
    host->version_ = narrow(version.text);
    host->major_ = runtime_major(version.text);
    if (host->major_ < least_runtime_major) return std::unexpected(outdated_runtime_text(host->version_));

    auto answer = std::make_shared<Answer<ICoreWebView2Environment>>();
    auto completed = answering<EnvironmentCompleted>(answer);
    auto options = ComPtr<EnvironmentOptions>::adopt(new EnvironmentOptions());
    const HRESULT started = create_environment(nullptr, user_data.c_str(),
                                               static_cast<ICoreWebView2EnvironmentOptions*>(options.get()),
                                               completed.get());
    if (FAILED(started)) return std::unexpected(start_failure_text(started));
    if (!pump_until(answer->done)) {
        return std::unexpected(std::string("el runtime WebView2 de Microsoft no respondió en 60 s"));
    }
    if (FAILED(answer->outcome) || !answer->made) return std::unexpected(start_failure_text(answer->outcome));
    host->environment_ = std::move(answer->made);
    return host;
}

WebViewEnvironment::~WebViewEnvironment() {
    environment_ = {};
    // The loader stays: objects it made may still be finishing on this thread.
}

std::expected<ComPtr<ICoreWebView2Controller>, std::string> WebViewEnvironment::create_controller(HWND parent) {
    auto answer = std::make_shared<Answer<ICoreWebView2Controller>>();
    auto completed = answering<ControllerCompleted>(answer);
    const HRESULT started = environment_->CreateCoreWebView2Controller(parent, completed.get());
    if (FAILED(started)) return std::unexpected("WebView2: " + hresult_text(started));
    if (!pump_until(answer->done)) return std::unexpected(std::string("WebView2: el motor no respondió"));
    if (FAILED(answer->outcome) || !answer->made) return std::unexpected("WebView2: " + hresult_text(answer->outcome));
    return std::move(answer->made);
}

}  // namespace quillbox::win32
