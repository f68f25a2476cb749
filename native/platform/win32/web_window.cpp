/*
 * Puts a WebView2 page inside a native top-level window and carries messages between that page and
 * the backend. create() makes, sizes and places the window while it is hidden, then
 * attach_web_view() sets up the view, hooks its events and navigates, in that order, so that the
 * first request already finds its handler. Window messages find their object through the pointer
 * kept in GWLP_USERDATA; page events arrive through handlers that capture the object. The window
 * handle, controller and page are shared by nearly all the code and are emptied when the window is
 * destroyed.
 */
#include "platform/win32/web_window.hpp"

#include <shellscalingapi.h>
#include <shlwapi.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "config/grants.hpp"
#include "config/origin.hpp"
#include "platform/win32/icon.hpp"
#include "platform/page_transport.hpp"
#include "platform/window_host.hpp"
#include "platform/win32/text.hpp"
#include "platform/win32/win32_backend.hpp"
#include "platform/win32/webview2.hpp"

namespace quillbox::win32 {
namespace {

constexpr wchar_t window_class[] = L"QuillboxWindow";
// The borderless window casts the system's drop shadow; only a class can ask for it.
constexpr wchar_t shadow_window_class[] = L"QuillboxShadowWindow";

using MessageReceived = Handler<ICoreWebView2WebMessageReceivedEventHandler,
                                IID_ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                                ICoreWebView2WebMessageReceivedEventArgs*>;
using ResourceRequested = Handler<ICoreWebView2WebResourceRequestedEventHandler,
                                  IID_ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
                                  ICoreWebView2WebResourceRequestedEventArgs*>;
using NavigationStarting = Handler<ICoreWebView2NavigationStartingEventHandler,
                                   IID_ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                                   ICoreWebView2NavigationStartingEventArgs*>;
using NewWindowRequested = Handler<ICoreWebView2NewWindowRequestedEventHandler,
                                   IID_ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
                                   ICoreWebView2NewWindowRequestedEventArgs*>;
using ContentLoading = Handler<ICoreWebView2ContentLoadingEventHandler, IID_ICoreWebView2ContentLoadingEventHandler,
                               ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*>;
using ProcessFailed = Handler<ICoreWebView2ProcessFailedEventHandler, IID_ICoreWebView2ProcessFailedEventHandler,
                              ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*>;
using ContextMenuRequested =
    Handler<ICoreWebView2ContextMenuRequestedEventHandler, IID_ICoreWebView2ContextMenuRequestedEventHandler,
            ICoreWebView2*, ICoreWebView2ContextMenuRequestedEventArgs*>;

// What a runtime without drag regions (before 123) runs in the page: a press on a drag region
// that is not a double click's second asks for the move, as the GTK backend's script does.
constexpr wchar_t drag_message[] = L"quillbox:window-drag";
// Listens in the capture phase, before the handlers of the elements below the window. closest()
// takes the nearest marked element, so a `no-drag` part inside a `drag` region does not move the
// window, and neither does a button or text box. isTrusted drops presses made by scripts. The
// posted text repeats `drag_message`, so the two must change together.
constexpr wchar_t drag_script[] = LR"js((() => {
  const interactive = 'input, textarea, button, select, a, [contenteditable]:not([contenteditable="false"])';
  window.addEventListener('mousedown', (event) => {
    const target = event.target;
    if (!event.isTrusted || event.button !== 0 || event.detail > 1 || !target || typeof target.closest !== 'function') return;
    const region = target.closest('[data-app-region]');
    if (!region || region.getAttribute('data-app-region') !== 'drag' || target.closest(interactive)) return;
    window.chrome.webview.postMessage('quillbox:window-drag');
  }, true);
})();)js";

// The context menu keeps what edits text: the runtime's unlocalised item names.
bool editing_item(std::wstring_view name) {
    static constexpr std::array<std::wstring_view, 9> kept{L"undo",  L"redo",  L"cut",
                                                           L"copy",  L"paste", L"pasteAndMatchStyle",
                                                           L"selectAll", L"spellCheck", L"emoji"};
    // Whole names are compared, with their case: "copy" stays, but a longer name that begins with
    // it does not.
    return std::find(kept.begin(), kept.end(), name) != kept.end();
}

#ifdef QUILLBOX_CHECK_LIFETIMES
// The windows alive now: a message for any other is a message for freed memory.
std::set<const void*>& live_windows() {
    // Made at first use and kept without a lock: the constructor, the destructor and the window
    // procedure are what touch it.
    static std::set<const void*> windows;
    return windows;
}
#endif

UINT monitor_dpi(HMONITOR monitor) {
    UINT x = 96;
    UINT y = 96;
    // An unknown monitor counts as 96 dpi, the 100 % scale. The effective dpi is the same on both
    // axes, so `x` is enough.
    if (monitor == nullptr || FAILED(::GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &x, &y))) return 96;
    return x;
}

// The slash ends the host name. Without it, the request filter built from this prefix would also
// match a longer host that begins the same way.
std::string page_prefix() { return std::string(config::page_origin) + "/"; }

// The navigation policy's verdict carried out: false when the navigation is to be cancelled.
bool carry_out(Win32Backend& backend, std::string_view address, platform::NavigationVerdict verdict) {
    // An address handed to the browser still returns false, so the caller cancels it here and it
    // does not open twice.
    if (verdict == platform::NavigationVerdict::open_in_browser) backend.open_external(address);
    return verdict == platform::NavigationVerdict::load;
}

// WS_CLIPCHILDREN keeps the window's own background from being painted over the web view. No style
// here has WS_VISIBLE: create() shows the window once it is ready. A maximise box needs a
// resizable window as well, the same pair of conditions that handle() checks before it lets a
// window be maximised.
DWORD style_of(const config::WindowDefinition& definition) {
    if (!definition.decorations) return WS_POPUP | WS_CLIPCHILDREN;
    DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
    if (definition.resizable) style |= WS_THICKFRAME;
    if (definition.maximizable && definition.resizable) style |= WS_MAXIMIZEBOX;
    if (definition.minimizable) style |= WS_MINIMIZEBOX;
    return style;
}

// WS_EX_TOOLWINDOW keeps the window off the taskbar, and out of the Alt+Tab list too.
DWORD extended_style_of(const config::WindowDefinition& definition) {
    DWORD style = 0;
    if (definition.skip_taskbar) style |= WS_EX_TOOLWINDOW;
    if (definition.always_on_top) style |= WS_EX_TOPMOST;
    return style;
}

// 300 logical pixels at 144 dpi are 450 physical ones. Halves round away from zero: 101 at 144 dpi
// is 151.5 and gives 152.
int scaled(double logical, UINT dpi) { return static_cast<int>(std::lround(logical * dpi / 96.0)); }

// The outer size of a window whose client area is `client` logical pixels at `dpi`.
SIZE outer_size(HWND hwnd, config::Size client, UINT dpi) {
    // The styles are read from the window itself, so it must exist already. A borderless window
    // has no frame to add, and its outer size equals its client size.
    RECT rect{0, 0, scaled(client.width, dpi), scaled(client.height, dpi)};
    ::AdjustWindowRectExForDpi(&rect, static_cast<DWORD>(::GetWindowLongPtrW(hwnd, GWL_STYLE)), FALSE,
                               static_cast<DWORD>(::GetWindowLongPtrW(hwnd, GWL_EXSTYLE)), dpi);
    // The frame grows outwards from 0,0, so left and top may be negative: a rectangle from -8,-31
    // to 808,608 is 816 by 639.
    return {rect.right - rect.left, rect.bottom - rect.top};
}

}  // namespace

// Must run before the first create(), which names one of these two classes.
void WebWindow::register_classes(HINSTANCE instance) {
    WNDCLASSEXW window{};
    window.cbSize = sizeof window;
    window.style = CS_HREDRAW | CS_VREDRAW;
    window.lpfnWndProc = window_procedure;
    window.hInstance = instance;
    window.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    // Windows takes a system colour in place of a brush when one is added to its index.
    window.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    window.lpszClassName = window_class;
    ::RegisterClassExW(&window);
    // Registering copies the structure, so it can be changed and used again: the second class
    // differs in its name and the shadow alone.
    window.style |= CS_DROPSHADOW;
    window.lpszClassName = shadow_window_class;
    ::RegisterClassExW(&window);
}

// Makes no window yet: `hwnd_` is filled in by WM_NCCREATE, while create() is still inside
// CreateWindowExW.
WebWindow::WebWindow(Win32Backend& backend, const config::WindowDefinition& definition)
    : backend_(backend), definition_(definition), label_(definition.label) {
#ifdef QUILLBOX_CHECK_LIFETIMES
    live_windows().insert(this);
#endif
}

std::expected<std::unique_ptr<WebWindow>, std::string> WebWindow::create(Win32Backend& backend,
                                                                         const config::WindowDefinition& definition) {
    // Checked first, so that settings the view cannot honour fail before a window exists. After
    // this, an early return destroys the unique_ptr's object, and its destructor takes down
    // whatever was made so far.
    if (auto settings = platform::check_web_view_settings(definition); !settings) {
        return std::unexpected(settings.error());
    }
    std::unique_ptr<WebWindow> window(new WebWindow(backend, definition));
    // The shadow class is for borderless windows; a framed one gets its shadow from the system.
    const bool shadow = definition.shadow && !definition.decorations;
    const std::wstring title = wide(definition.title);
    // The last argument comes back as lpCreateParams in WM_NCCREATE, which ties the handle to this
    // object. The default position serves to learn which monitor the system picks; the real
    // rectangle is set below.
    window->hwnd_ = ::CreateWindowExW(extended_style_of(definition), shadow ? shadow_window_class : window_class,
                                      title.c_str(), style_of(definition), CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                      CW_USEDEFAULT, nullptr, nullptr, ::GetModuleHandleW(nullptr), window.get());
    if (window->hwnd_ == nullptr) return std::unexpected("CreateWindowExW: " + last_error_text());

    // Sized for the monitor the system put it on; WM_DPICHANGED keeps it so when it moves.
    const UINT dpi = ::GetDpiForWindow(window->hwnd_);
    const SIZE size = outer_size(window->hwnd_, definition.inner_size, dpi);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    ::GetMonitorInfoW(::MonitorFromWindow(window->hwnd_, MONITOR_DEFAULTTOPRIMARY), &monitor);
    // The work area leaves out the taskbar.
    const RECT& work = monitor.rcWork;
    // On a screen too small for it (or at a large scale), as much as fits, never below its least
    // size, so that its title bar stays on the screen: the window host's placement.
    std::optional<std::pair<int, int>> least;
    if (definition.min_inner_size) {
        // Turned into an outer size in physical pixels, the unit of the other sizes given to
        // place_window().
        const SIZE outer = outer_size(window->hwnd_, *definition.min_inner_size, dpi);
        least = std::pair{static_cast<int>(outer.cx), static_cast<int>(outer.cy)};
    }
    RECT proposed{};
    ::GetWindowRect(window->hwnd_, &proposed);
    // Both rectangles go in as position and size, not as edges: a work area from 1920,0 to
    // 3840,1040 is passed as 1920, 0, 1920, 1040.
    const auto placed = platform::place_window(
        {work.left, work.top, work.right - work.left, work.bottom - work.top},
        {proposed.left, proposed.top, static_cast<int>(size.cx), static_cast<int>(size.cy)}, definition.centered, least);
    ::SetWindowPos(window->hwnd_, nullptr, placed.x, placed.y, placed.width, placed.height,
                   SWP_NOZORDER | SWP_NOACTIVATE);
    // The scale that the present size was made for; place_on_a_screen() compares it with the
    // monitor's and converts the size back with it.
    window->placed_dpi_ = dpi;

    window->set_icons(dpi);

    // Done while the window is still hidden, so a view that cannot be made does not leave an empty
    // window on the screen.
    if (auto attached = window->attach_web_view(); !attached) return std::unexpected(attached.error());
    if (definition.visible) {
        ::ShowWindow(window->hwnd_, definition.focus ? SW_SHOW : SW_SHOWNOACTIVATE);
        // Showing a window does not put the keyboard inside its page; set_focus() does that too.
        if (definition.focus) static_cast<void>(window->set_focus({}));
    }
    return window;
}

// The title bar's and the task switcher's icons, drawn at the sizes for `dpi`.
void WebWindow::set_icons(UINT dpi) {
    // WM_SETICON does not take ownership of the handle, so this object keeps both icons and
    // destroys them. The new ones are set before the old ones go, or the window would for a moment
    // refer to a destroyed icon. If an icon cannot be made, the null handle takes the window's
    // icon away.
    HICON small_icon = icon_handle(config::render_icon(::GetSystemMetricsForDpi(SM_CXSMICON, dpi)));
    HICON large_icon = icon_handle(config::render_icon(::GetSystemMetricsForDpi(SM_CXICON, dpi)));
    ::SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small_icon));
    ::SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(large_icon));
    if (icon_small_ != nullptr) ::DestroyIcon(icon_small_);
    if (icon_large_ != nullptr) ::DestroyIcon(icon_large_);
    icon_small_ = small_icon;
    icon_large_ = large_icon;
}

// Covers two cases. If the object goes first, the view is closed, and the pointer is cleared
// before DestroyWindow, so that the WM_DESTROY it sends does not call the backend from inside this
// destructor. If the window went first, WM_DESTROY has already emptied `hwnd_` and the controller,
// and the icons are what is left.
WebWindow::~WebWindow() {
    if (controller_) controller_->Close();
    if (hwnd_ != nullptr) {
        ::SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
        ::DestroyWindow(hwnd_);
    }
    if (icon_small_ != nullptr) ::DestroyIcon(icon_small_);
    if (icon_large_ != nullptr) ::DestroyIcon(icon_large_);
#ifdef QUILLBOX_CHECK_LIFETIMES
    live_windows().erase(this);
#endif
}

// Close() ends the view at once; releasing the references would not be enough while something else
// still holds one. With both pointers empty, fit_web_view(), post_to_page() and reload_page() do
// nothing, and calling this a second time does no harm.
void WebWindow::close_web_view() {
    if (controller_) controller_->Close();
    controller_ = {};
    web_view_ = {};
}

// Keeps the native window, with its place and size, and puts a new view in it that starts again at
// the definition's address. The lost mark is cleared before the attempt, so it stays cleared when
// attaching fails and the caller gets the error.
std::expected<void, std::string> WebWindow::recreate_web_view() {
    close_web_view();
    web_view_lost_ = false;
    return attach_web_view();
}

// Needs a live `hwnd_` and no view already attached. Used for the first view and for a replacement
// alike. The page must come after the controller, and Navigate after all the rest, because
// settings, handlers and the start-up script are meant for the document it loads.
std::expected<void, std::string> WebWindow::attach_web_view() {
    auto controller = backend_.web_environment().create_controller(hwnd_);
    if (!controller) return std::unexpected(controller.error());
    controller_ = std::move(*controller);
    // A success code with a null page is treated as a failure too, as everything below calls
    // through `web_view_`.
    if (FAILED(controller_->get_CoreWebView2(web_view_.put())) || !web_view_) {
        return std::unexpected(std::string("WebView2: la vista no tiene página"));
    }
    configure_settings();
    watch_page();
    // configure_settings() has just decided `script_drag_`. The script runs in documents created
    // after this call, hence its place before Navigate.
    if (script_drag_) web_view_->AddScriptToExecuteOnDocumentCreated(drag_script, nullptr);
    // A replacement view gets no WM_SIZE, since the window's size did not change, so it is fitted
    // here.
    fit_web_view();
    controller_->put_IsVisible(TRUE);
    // The prefix already ends in a slash: `url` is a path relative to it.
    const std::wstring address = wide(page_prefix() + definition_.url);
    const HRESULT navigated = web_view_->Navigate(address.c_str());
    // This catches an address that could not be started; a load that fails later is not reported
    // by this call.
    if (FAILED(navigated)) return std::unexpected("WebView2: " + hresult_text(navigated));
    return {};
}

// Only what the pages use stays on.
void WebWindow::configure_settings() {
    ComPtr<ICoreWebView2Settings> settings;
    if (FAILED(web_view_->get_Settings(settings.put())) || !settings) return;
    // Scripts and web messages carry the bridge: without them no request would reach the
    // WebMessageReceived handler.
    settings->put_IsScriptEnabled(TRUE);
    settings->put_IsWebMessageEnabled(TRUE);
    // No native objects are put within reach of scripts; pages talk to the shell in string
    // messages.
    settings->put_AreHostObjectsAllowed(FALSE);
    settings->put_IsStatusBarEnabled(FALSE);
    settings->put_IsZoomControlEnabled(definition_.zoom_hotkeys ? TRUE : FALSE);
    // With this off, a load that fails leaves a blank page instead of the runtime's own error
    // page.
    settings->put_IsBuiltInErrorPageEnabled(FALSE);
#ifdef NDEBUG
    // Builds without NDEBUG keep the runtime's default, which has the tools on.
    settings->put_AreDevToolsEnabled(FALSE);
#endif
    // The menu stays for the editor's and the boxes' Cut, Copy, Paste and spelling; the rest of
    // it goes (trim_context_menu).
    settings->put_AreDefaultContextMenusEnabled(TRUE);
    // query() gives an empty pointer when the installed runtime does not know the interface, so
    // each of these blocks applies where it can and is passed over elsewhere. This one turns off
    // browser keys such as F5, Ctrl+F and Ctrl+P; copying, pasting and moving the caret keep
    // theirs.
    if (auto third = settings.query<ICoreWebView2Settings3>(IID_ICoreWebView2Settings3)) {
        third->put_AreBrowserAcceleratorKeysEnabled(FALSE);
    }
    if (auto fourth = settings.query<ICoreWebView2Settings4>(IID_ICoreWebView2Settings4)) {
        // Passwords are not saved whatever the definition says; `autofill` governs the other form
        // fields.
        fourth->put_IsPasswordAutosaveEnabled(FALSE);
        fourth->put_IsGeneralAutofillEnabled(definition_.autofill ? TRUE : FALSE);
    }
    if (auto fifth = settings.query<ICoreWebView2Settings5>(IID_ICoreWebView2Settings5)) {
        // Pinching has its own switch, apart from Ctrl with the wheel or the plus and minus keys;
        // both follow `zoom_hotkeys`.
        fifth->put_IsPinchZoomEnabled(definition_.zoom_hotkeys ? TRUE : FALSE);
    }
    if (auto sixth = settings.query<ICoreWebView2Settings6>(IID_ICoreWebView2Settings6)) {
        sixth->put_IsSwipeNavigationEnabled(FALSE);
    }
    if (auto fourth = controller_.query<ICoreWebView2Controller4>(IID_ICoreWebView2Controller4)) {
        fourth->put_AllowExternalDrop(definition_.accepts_dropped_files ? TRUE : FALSE);
    }
    if (definition_.transparent) {
        if (auto second = controller_.query<ICoreWebView2Controller2>(IID_ICoreWebView2Controller2)) {
            // The first number is the alpha: at zero, the page's transparent parts show what is
            // behind the view instead of white.
            second->put_DefaultBackgroundColor({0, 0, 0, 0});
        }
    }
    // Without a theme the pages follow the system's (prefers-color-scheme).
    if (definition_.theme) {
        ComPtr<ICoreWebView2Profile> profile;
        if (auto thirteenth = web_view_.query<ICoreWebView2_13>(IID_ICoreWebView2_13);
            thirteenth && SUCCEEDED(thirteenth->get_Profile(profile.put())) && profile) {
            // A theme other than "dark" counts as light. The scheme belongs to the profile, not to
            // this view, so views that share the profile share the choice made last.
            profile->put_PreferredColorScheme(*definition_.theme == "dark" ? COREWEBVIEW2_PREFERRED_COLOR_SCHEME_DARK
                                                                            : COREWEBVIEW2_PREFERRED_COLOR_SCHEME_LIGHT);
        }
    }
    // A borderless window moves by its page's drag regions, which the runtime honours only with
    // non-client regions on (runtime 123 and later; effective from the navigation that follows).
    script_drag_ = false;
    if (!definition_.decorations) {
        auto ninth = settings.query<ICoreWebView2Settings9>(IID_ICoreWebView2Settings9);
        // True when the runtime lacks the interface or refuses the setting. The page then gets
        // `drag_script`, and its drag message is obeyed; otherwise neither happens, so a press
        // does not start two moves.
        script_drag_ = !ninth || FAILED(ninth->put_IsNonClientRegionSupportEnabled(TRUE));
    }
}

// Take back, separator, cut, copy, separator, inspectElement. Going backwards, inspectElement
// goes, the separator before it has no kept item after it and goes, copy and cut stay, the next
// separator stays for now, and back goes. That leaves a separator at the front, which the step
// after the loop removes: cut, copy.
void WebWindow::trim_context_menu(ICoreWebView2ContextMenuRequestedEventArgs* args) {
    ComPtr<ICoreWebView2ContextMenuItemCollection> items;
    // If the items cannot be read, the menu appears as the runtime made it.
    if (FAILED(args->get_MenuItems(items.put())) || !items) return;
    UINT32 count = 0;
    items->get_Count(&count);
    // From the end, so that the indices still to look at stay as they were. A separator stays
    // only between two items that stay.
    bool item_after = false;
    // Tested before it is decremented, so the unsigned index runs from count - 1 down to 0 and an
    // empty menu does not wrap round.
    for (UINT32 i = count; i-- > 0;) {
        ComPtr<ICoreWebView2ContextMenuItem> item;
        if (FAILED(items->GetValueAtIndex(i, item.put())) || !item) continue;
        COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND kind{};
        item->get_Kind(&kind);
        CoString name;
        item->get_Name(name.put());
        bool keep = false;
        if (kind == COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_SEPARATOR) {
            // Cleared once a separator is kept, so of two in a row the one nearer the next item
            // stays and the other goes.
            keep = item_after;
            item_after = false;
        } else {
            // An item without a name compares as empty text, matches nothing and is removed.
            keep = editing_item(name.text != nullptr ? name.text : L"");
            item_after = item_after || keep;
        }
        if (!keep) items->RemoveValueAtIndex(i);
    }
    // Asked again, as the loop has removed items. One look at the front is enough, because the
    // loop does not leave two separators in a row.
    items->get_Count(&count);
    if (count > 0) {
        ComPtr<ICoreWebView2ContextMenuItem> first;
        COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND kind{};
        if (SUCCEEDED(items->GetValueAtIndex(0, first.put())) && first && SUCCEEDED(first->get_Kind(&kind)) &&
            kind == COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_SEPARATOR) {
            items->RemoveValueAtIndex(0);
            --count;
        }
    }
    // Nothing to edit there: no menu at all.
    if (count == 0) args->put_Handled(TRUE);
}

// The move starts from the press the user still holds; a click already over starts none.
void WebWindow::start_native_drag() {
    // The high bit says that the button is down now. The page's message arrives some time after
    // the press, and the button may have been released since.
    if ((::GetAsyncKeyState(VK_LBUTTON) & 0x8000) == 0) return;
    // A press on a title bar is imitated: DefWindowProcW answers HTCAPTION by starting the
    // system's move loop, even for a window without a caption. The capture is released first so
    // that this loop can take the mouse. The message is posted, not sent, so the loop starts after
    // the web view's event handler has returned.
    POINT at{};
    ::GetCursorPos(&at);
    ::ReleaseCapture();
    ::PostMessageW(hwnd_, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(at.x, at.y));
}

// The handlers capture `this`, so the view must be closed before the object goes; the destructor
// and WM_DESTROY both see to it. Each add_ call takes its own reference to its handler, and the
// temporary one ends with the statement. The handlers are not removed one by one, so a single
// token serves them all. They return S_OK even when they give up.
void WebWindow::watch_page() {
    EventRegistrationToken token{};
    const std::wstring filter = wide(page_prefix()) + L"*";
    // The event below is raised just for addresses that a filter matches; this one covers all
    // kinds of resource under the prefix.
    web_view_->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    web_view_->add_WebResourceRequested(
        ResourceRequested::make([this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
            ComPtr<ICoreWebView2WebResourceRequest> request;
            CoString uri;
            if (FAILED(args->get_Request(request.put())) || FAILED(request->get_Uri(uri.put()))) return S_OK;
            const auto path = platform::own_page_path(narrow(uri.text ? uri.text : L""));
            // Without a path of Quillbox's own, no response is set and the request is left to the
            // runtime.
            if (!path) return S_OK;
            const auto page = platform::answer_page_request(backend_.page_service(), *path);
            std::wstring headers;
            for (const auto& [name, value] : page.headers) {
                // The runtime expects one text with the headers separated by line ends and none
                // after the last.
                if (!headers.empty()) headers += L"\r\n";
                headers += wide(name) + L": " + wide(value);
            }
            // The stream holds a copy of the bytes: the runtime may read it after this handler has
            // returned and `page` is gone. The call hands over a reference that is already
            // counted, hence adopt().
            auto stream = ComPtr<IStream>::adopt(::SHCreateMemStream(reinterpret_cast<const BYTE*>(page.body.data()),
                                                                     static_cast<UINT>(page.body.size())));
            ComPtr<ICoreWebView2WebResourceResponse> answer;
            if (SUCCEEDED(backend_.web_environment().get()->CreateWebResourceResponse(
                    stream.get(), page.status, wide(page.reason).c_str(), headers.c_str(), answer.put()))) {
                args->put_Response(answer.get());
            }
            return S_OK;
        }).get(),
        &token);

    // By the window host's policy: only Quillbox's own pages load here, never in a window of their
    // own, and only a link the user clicked goes to the browser, within the opener's scope.
    web_view_->add_NavigationStarting(
        NavigationStarting::make([this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
            CoString uri;
            BOOL user = FALSE;
            // A navigation that cannot be judged is cancelled, not let through.
            if (FAILED(args->get_Uri(uri.put())) || FAILED(args->get_IsUserInitiated(&user))) {
                args->put_Cancel(TRUE);
                return S_OK;
            }
            const std::string address = narrow(uri.text ? uri.text : L"");
            // `false` tells the policy that this is the window's own navigation; the handler for
            // new windows passes `true`. By the time it is cancelled here, the address may already
            // be open in the browser.
            if (!carry_out(backend_, address, platform::decide_navigation({address, false, user != FALSE}))) {
                args->put_Cancel(TRUE);
            }
            return S_OK;
        }).get(),
        &token);
    web_view_->add_NewWindowRequested(
        NewWindowRequested::make([this](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
            CoString uri;
            BOOL user = FALSE;
            // Set before anything can return early, or the runtime would open a window of its own.
            args->put_Handled(TRUE);
            if (FAILED(args->get_Uri(uri.put())) || FAILED(args->get_IsUserInitiated(&user))) return S_OK;
            const std::string address = narrow(uri.text ? uri.text : L"");
            // The result is dropped because nothing is loaded here even when the verdict is
            // `load`.
            static_cast<void>(carry_out(backend_, address, platform::decide_navigation({address, true, user != FALSE})));
            return S_OK;
        }).get(),
        &token);
    // A new document is about to show: what the shell held for the old one goes.
    web_view_->add_ContentLoading(ContentLoading::make([this](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) {
                                      backend_.page_replaced(label_);
                                      return S_OK;
                                  }).get(),
                                  &token);

    web_view_->add_WebMessageReceived(
        MessageReceived::make([this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
            CoString source;
            CoString text;
            if (FAILED(args->get_Source(source.put()))) return S_OK;
            const std::string page_uri = narrow(source.text ? source.text : L"");
            // Messages from any page but Quillbox's own are not heard.
            if (!config::is_own_page(page_uri)) return S_OK;
            // Fails for a message that is not a string, such as an object the page posted; those
            // are dropped.
            if (FAILED(args->TryGetWebMessageAsString(text.put())) || text.text == nullptr) return S_OK;
            if (script_drag_ && std::wstring_view(text.text) == drag_message) {
                start_native_drag();
                return S_OK;
            }
            auto request = platform::open_envelope(narrow(text.text));
            if (!request) return S_OK;
            platform::PageMessages* messages = backend_.page_messages();
            // Nobody is listening for page messages: the page is answered at once, so its call
            // does not wait for a reply that would not come.
            if (messages == nullptr) {
                post_to_page(platform::reply_envelope(request->id, backend_.not_listening_reply()));
                return S_OK;
            }
            // The string messages come in the page's order: no number. The reply goes to the window
            // by its label, which may be gone by then.
            auto held = std::make_shared<const platform::EnvelopedCall>(std::move(*request));
            // `held` goes along with its own text, which therefore lasts as long as the receiver
            // keeps the pointer. The reply function captures the label and the id by value and not
            // `this`, since an answer may come after this window is destroyed. The backend is
            // captured by reference and must outlive the calls still open.
            messages->receive({label_, page_uri, 0, held->message, held, false,
                               [&backend = backend_, label = label_, id = held->id](std::string reply) {
                                   static_cast<void>(backend.send_to_page(label, platform::reply_envelope(id, reply)));
                               }});
            return S_OK;
        }).get(),
        &token);

    web_view_->add_ProcessFailed(
        ProcessFailed::make([this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
            COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
            args->get_ProcessFailedKind(&kind);
            // Nothing is rebuilt from inside the runtime's event: the backend is told, and
            // recreate_web_view() is there for the new view.
            backend_.page_process_failed(label_, kind);
            return S_OK;
        }).get(),
        &token);

    // A runtime without this interface shows its context menu whole.
    if (auto eleventh = web_view_.query<ICoreWebView2_11>(IID_ICoreWebView2_11)) {
        eleventh->add_ContextMenuRequested(
            ContextMenuRequested::make([this](ICoreWebView2*, ICoreWebView2ContextMenuRequestedEventArgs* args) {
                trim_context_menu(args);
                return S_OK;
            }).get(),
            &token);
    }
}

void WebWindow::fit_web_view() {
    // WM_SIZE can come while the window is being created, before there is a controller.
    if (!controller_) return;
    RECT client{};
    ::GetClientRect(hwnd_, &client);
    controller_->put_Bounds(client);
}

void WebWindow::post_to_page(std::string_view text) {
    // A text for a window whose view is closed is dropped without an error.
    if (!web_view_) return;
    const std::wstring message = wide(text);
    web_view_->PostWebMessageAsString(message.c_str());
}

void WebWindow::reload_page() {
    if (web_view_) web_view_->Reload();
}

// Windows does not move a hidden window when its monitor goes away or changes scale. A window
// that would show on no screen, or at a scale it was not sized for, is sized again and centred on
// the screen with the pointer; one still on a screen stays where the user left it.
void WebWindow::place_on_a_screen() {
    RECT placed{};
    ::GetWindowRect(hwnd_, &placed);
    // Null when the rectangle touches no screen at all, unlike the other flags, which would fall
    // back to some monitor.
    HMONITOR on = ::MonitorFromRect(&placed, MONITOR_DEFAULTTONULL);
    if (on != nullptr && monitor_dpi(on) == placed_dpi_) return;
    POINT pointer{};
    ::GetCursorPos(&pointer);
    HMONITOR target = ::MonitorFromPoint(pointer, MONITOR_DEFAULTTOPRIMARY);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    // Without the target's work area there is nothing to place it by, and the window stays where
    // it is.
    if (!::GetMonitorInfoW(target, &monitor)) return;
    const UINT dpi = monitor_dpi(target);
    // A client area of 1200 by 900 placed at 144 dpi is 800 by 600 logical pixels, so it becomes
    // 1600 by 1200 on a screen at 192 dpi. The frame is left out of this and added again by
    // outer_size(), as it has its own size at each scale.
    RECT client{};
    ::GetClientRect(hwnd_, &client);
    // The size it had, in logical pixels, at the new scale.
    const config::Size logical{(client.right - client.left) * 96.0 / placed_dpi_,
                               (client.bottom - client.top) * 96.0 / placed_dpi_};
    SIZE size = outer_size(hwnd_, logical, dpi);
    const RECT& work = monitor.rcWork;
    size.cx = std::min<LONG>(size.cx, work.right - work.left);
    size.cy = std::min<LONG>(size.cy, work.bottom - work.top);
    // On a work area from 1920 to 3840, a window 800 wide starts at 1920 + (1920 - 800) / 2 =
    // 2480.
    const int x = work.left + (work.right - work.left - size.cx) / 2;
    const int y = work.top + (work.bottom - work.top - size.cy) / 2;
    if (dpi != placed_dpi_) set_icons(dpi);
    // Noted before SetWindowPos, which can itself bring a WM_DPICHANGED to handle() when the
    // window changes monitor.
    placed_dpi_ = dpi;
    ::SetWindowPos(hwnd_, nullptr, x, y, size.cx, size.cy, SWP_NOZORDER | SWP_NOACTIVATE);
}

platform::Outcome WebWindow::show() {
    // Placed while still hidden, so it appears at its final position. A hidden window is then
    // shown without being activated; taking the focus is left to set_focus().
    if (!::IsWindowVisible(hwnd_)) place_on_a_screen();
    ::ShowWindow(hwnd_, ::IsWindowVisible(hwnd_) ? SW_SHOW : SW_SHOWNA);
    // Reported even when the window was visible already.
    if (platform::PageMessages* messages = backend_.page_messages()) messages->window_shown(label_);
    return {};
}

platform::Outcome WebWindow::hide() {
    ::ShowWindow(hwnd_, SW_HIDE);
    return {};
}

platform::Outcome WebWindow::unminimize() {
    // The test matters: SW_RESTORE on a maximised window would bring it back to its normal size.
    if (::IsIconic(hwnd_)) ::ShowWindow(hwnd_, SW_RESTORE);
    return {};
}

// The hotkey's and the tray's messages give this process the right to take the foreground.
platform::Outcome WebWindow::set_focus(const platform::Activation&) {
    // A hidden window cannot take the focus, so it is placed and shown first.
    if (!::IsWindowVisible(hwnd_)) {
        place_on_a_screen();
        ::ShowWindow(hwnd_, SW_SHOW);
    }
    ::SetForegroundWindow(hwnd_);
    ::SetActiveWindow(hwnd_);
    // Activation gives the keyboard to the native window; this passes it on to the page inside.
    if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
    return {};
}

// A minimised window, or one covered by others, still counts as visible.
std::expected<bool, std::string> WebWindow::is_visible() { return ::IsWindowVisible(hwnd_) != FALSE; }

LRESULT CALLBACK WebWindow::window_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    // The first message that carries the creation parameters, and so the first from which the
    // object can be found.
    if (message == WM_NCCREATE) {
        const auto* creation = reinterpret_cast<const CREATESTRUCTW*>(lparam);
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(creation->lpCreateParams));
        // Messages come before CreateWindowExW returns the handle.
        static_cast<WebWindow*>(creation->lpCreateParams)->hwnd_ = hwnd;
    }
    auto* window = reinterpret_cast<WebWindow*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    // No object yet or no longer: some messages, such as the first WM_GETMINMAXINFO, come before
    // WM_NCCREATE, and WM_NCDESTROY comes after WM_DESTROY has cleared the pointer.
    if (window == nullptr) return ::DefWindowProcW(hwnd, message, wparam, lparam);
#ifdef QUILLBOX_CHECK_LIFETIMES
    // Compares the address alone, before anything is read through it.
    if (!live_windows().contains(window)) {
        std::fprintf(stderr, "Quillbox: the message 0x%04x reached a window object that no longer exists\n", message);
        std::fflush(stderr);
        std::abort();
    }
#endif
    return window->handle(message, wparam, lparam);
}

LRESULT WebWindow::handle(UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_SIZE:
            // Whatever maximised it (a double click on a drag region, another program), a window
            // that cannot be maximised goes back to its size.
            if (wparam == SIZE_MAXIMIZED && !(definition_.maximizable && definition_.resizable)) {
                ::ShowWindow(hwnd_, SW_RESTORE);
                // Restoring sends a WM_SIZE of its own, and that one fits the view.
                return 0;
            }
            fit_web_view();
            return 0;
        case WM_NCLBUTTONDBLCLK:
            // Swallowed because the system's answer to a double click on the caption is to
            // maximise.
            if (wparam == HTCAPTION && !(definition_.maximizable && definition_.resizable)) return 0;
            return ::DefWindowProcW(hwnd_, message, wparam, lparam);
        case WM_SYSCOMMAND:
            // The system uses the low four bits for itself, so they are masked out: 0xF032 becomes
            // 0xF030, SC_MAXIMIZE.
            if ((wparam & 0xFFF0) == SC_MAXIMIZE && !(definition_.maximizable && definition_.resizable)) return 0;
            return ::DefWindowProcW(hwnd_, message, wparam, lparam);
        case WM_MOVE:
            // The view places its pop-ups, such as the lists of select boxes, by the window's
            // screen position and has to be told when that changes.
            if (controller_) controller_->NotifyParentWindowPositionChanged();
            return 0;
        case WM_GETMINMAXINFO: {
            // Windows wants outer sizes in physical pixels, while the definition has client sizes
            // in logical ones: 400 by 300 at 144 dpi is 600 by 450 plus the frame. A limit that
            // the definition leaves out keeps the system's value.
            auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
            const UINT dpi = ::GetDpiForWindow(hwnd_);
            if (definition_.min_inner_size) {
                const SIZE least = outer_size(hwnd_, *definition_.min_inner_size, dpi);
                limits->ptMinTrackSize = {least.cx, least.cy};
            }
            if (definition_.max_inner_size) {
                const SIZE most = outer_size(hwnd_, *definition_.max_inner_size, dpi);
                limits->ptMaxTrackSize = {most.cx, most.cy};
            }
            return 0;
        }
        case WM_DPICHANGED: {
            set_icons(LOWORD(wparam));
            placed_dpi_ = LOWORD(wparam);
            // The system's rectangle is taken as it is: it has the size for the new scale and
            // keeps a dragged window on the monitor that caused the change.
            const auto* suggested = reinterpret_cast<const RECT*>(lparam);
            ::SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                           suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_ACTIVATE:
            // Null while nobody listens for page messages; the focus change is then not reported.
            if (platform::PageMessages* messages = backend_.page_messages()) {
                messages->focus_changed(label_, LOWORD(wparam) != WA_INACTIVE);
            }
            // Coming back to the window, for instance with Alt+Tab, puts the keyboard in the page
            // again.
            if (LOWORD(wparam) != WA_INACTIVE && controller_) {
                controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
            }
            return 0;
        case WM_DESTROY: {
            // The backend drops this object; nothing of it may be used after the call, and the
            // messages still to come (WM_NCDESTROY) must not find it.
            const HWND own = hwnd_;
            ::SetWindowLongPtrW(own, GWLP_USERDATA, 0);
            // Emptied so that the destructor, which may run inside the backend's call, does not
            // destroy a window that is already being destroyed.
            hwnd_ = nullptr;
            // Closed here while the parent window still exists: WM_DESTROY reaches the parent
            // before its children are destroyed.
            close_web_view();
            // A copy on the stack, because `label_` goes with the object while the backend may
            // still be reading the name.
            const std::string label = label_;
            backend_.window_destroyed(label);
            return 0;
        }
        default:
            // `hwnd_` is valid here, as WM_NCCREATE sets it before the first call to handle(). The
            // title-bar press posted by start_native_drag() takes this way to the system.
            return ::DefWindowProcW(hwnd_, message, wparam, lparam);
    }
}

}  // namespace quillbox::win32
