#include "platform/gtk/web_window.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>
#include <libsoup/soup.h>

#include "config/origin.hpp"
#include "platform/page_transport.hpp"
#include "platform/window_host.hpp"
#include "platform/gtk/gtk_backend.hpp"
#include "platform/gtk/window_drag.hpp"

namespace quillbox::gtk {
namespace {


int logical(double pixels) { return static_cast<int>(pixels + 0.5); }

// Finishes a posted bridge call with its reply text; on the UI thread.
void finish_posted_call(WebKitURISchemeRequest* request, std::string text) {
    finish_scheme_request(request, 200, std::move(text), "application/json",
                          {{"Content-Type", "application/json; charset=utf-8"}, {"Cache-Control", "no-store"}});
}

// The request's body whole, or nothing when it holds more than `limit` bytes (then it is not read
// past the limit).
std::optional<std::string> read_body(GInputStream* stream, std::uint64_t limit) {
    std::string body;
    if (stream == nullptr) return body;
    // WebKit hands the body over from memory: its size is known before a byte is read.
    if (G_IS_SEEKABLE(stream) && g_seekable_can_seek(G_SEEKABLE(stream)) &&
        g_seekable_seek(G_SEEKABLE(stream), 0, G_SEEK_END, nullptr, nullptr)) {
        const goffset size = g_seekable_tell(G_SEEKABLE(stream));
        if (size < 0 || static_cast<std::uint64_t>(size) > limit) return std::nullopt;
        body.reserve(static_cast<std::size_t>(size));
        g_seekable_seek(G_SEEKABLE(stream), 0, G_SEEK_SET, nullptr, nullptr);
    }
    constexpr std::size_t chunk = 1 << 20;
    for (;;) {
        const std::size_t at = body.size();
        body.resize(at + chunk);
        gsize read = 0;
        if (!g_input_stream_read_all(stream, body.data() + at, chunk, &read, nullptr, nullptr)) return std::nullopt;
        body.resize(at + read);
        if (body.size() > limit) return std::nullopt;
        if (read < chunk) return body;
    }
}

GObjectPtr<WebKitSettings> page_settings() {
    // Clipboard access lets the quick view copy a snippet; developer tools stay off in Quillbox.
    // Compositing buys nothing for two flat pages and costs GL set-up in the web process: without
    // it start-up took less than half the time and 100 MiB less memory, and quick paints on its
    // first show.
    return GObjectPtr<WebKitSettings>(webkit_settings_new_with_settings("javascript-can-access-clipboard", TRUE,
                                             "enable-developer-extras", FALSE,
                                             "enable-back-forward-navigation-gestures", FALSE,
                                             "enable-write-console-messages-to-stdout", FALSE,
                                             "hardware-acceleration-policy",
                                             WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, nullptr));
}

// GDK writes _NET_WM_STATE only when it maps a window. Writing it on the realized, still
// withdrawn window lets the window manager (and anyone looking) know the states from the start;
// GDK writes the same list again at the first show.
void write_initial_wm_state(GtkWindow* window, const config::WindowDefinition& definition) {
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
    if (gdk_window == nullptr || !GDK_IS_X11_WINDOW(gdk_window)) return;
    GdkDisplay* display = gdk_window_get_display(gdk_window);
    std::array<Atom, 2> states{};
    int count = 0;
    if (definition.always_on_top) {
        states[static_cast<std::size_t>(count++)] = gdk_x11_get_xatom_by_name_for_display(display, "_NET_WM_STATE_ABOVE");
    }
    if (definition.skip_taskbar) {
        states[static_cast<std::size_t>(count++)] =
            gdk_x11_get_xatom_by_name_for_display(display, "_NET_WM_STATE_SKIP_TASKBAR");
    }
    if (count == 0) return;
    XChangeProperty(GDK_DISPLAY_XDISPLAY(display), GDK_WINDOW_XID(gdk_window),
                    gdk_x11_get_xatom_by_name_for_display(display, "_NET_WM_STATE"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(states.data()), count);
}

// Centred on the primary monitor's work area, by the rule both backends place by.
void centre_on_screen(GtkWindow* window, const config::WindowDefinition& definition) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
    if (monitor == nullptr) return;
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    const int width = logical(definition.inner_size.width);
    const int height = logical(definition.inner_size.height);
    std::optional<std::pair<int, int>> least;
    if (definition.min_inner_size) {
        least = std::pair{logical(definition.min_inner_size->width), logical(definition.min_inner_size->height)};
    }
    const auto placed = platform::place_window({area.x, area.y, area.width, area.height}, {0, 0, width, height}, true,
                                               least);
    if (placed.width != width || placed.height != height) gtk_window_resize(window, placed.width, placed.height);
    gtk_window_move(window, placed.x, placed.y);
}

// Whether the X input focus is on `window` (or on the child GDK gives it for focus).
bool holds_input_focus(GtkWindow* window) {
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
    if (gdk_window == nullptr || !GDK_IS_X11_WINDOW(gdk_window)) return false;
    Display* display = GDK_WINDOW_XDISPLAY(gdk_window);
    const ::Window own = GDK_WINDOW_XID(gdk_window);
    ::Window focus = None;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    if (focus == own) return true;
    if (focus == None || focus == PointerRoot) return false;
    ::Window root = None;
    ::Window parent = None;
    ::Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, focus, &root, &parent, &children, &count) == 0) return false;
    if (children != nullptr) XFree(children);
    return parent == own;
}

}  // namespace

WebWindow::WebWindow(GtkBackend& backend, std::string label) : backend_(backend), label_(std::move(label)) {}

std::expected<std::unique_ptr<WebWindow>, std::string> WebWindow::create(GtkBackend& backend,
                                                                         const config::WindowDefinition& definition,
                                                                         WebKitWebView* related) {
    if (auto settings = platform::check_web_view_settings(definition); !settings) {
        return std::unexpected(settings.error());
    }
    std::unique_ptr<WebWindow> self(new WebWindow(backend, definition.label));
    self->build_window(definition);
    self->build_web_view(definition, related);
    auto ready = self->attach_drag(definition);
    if (!ready) {
        gtk_widget_destroy(GTK_WIDGET(self->window_));
        return std::unexpected(ready.error());
    }
    self->connect_signals();
    self->realize(definition);

    const std::string uri = std::string(config::page_origin) + "/" + definition.url;
    webkit_web_view_load_uri(self->view_, uri.c_str());
    if (definition.visible) {
        (void)self->show();
        if (definition.focus) (void)self->set_focus(backend.activation_now());
    }
    return self;
}

void WebWindow::build_window(const config::WindowDefinition& definition) {
    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window_, definition.title.c_str());
    gtk_window_set_default_size(window_, logical(definition.inner_size.width), logical(definition.inner_size.height));
    gtk_window_set_resizable(window_, definition.resizable);
    gtk_window_set_decorated(window_, definition.decorations);
    gtk_window_set_deletable(window_, definition.closable);
    gtk_window_set_keep_above(window_, definition.always_on_top);
    gtk_window_set_skip_taskbar_hint(window_, definition.skip_taskbar);
    gtk_window_set_accept_focus(window_, definition.focusable);
    gtk_window_set_focus_on_map(window_, definition.focus);
    if (backend_.window_icons() != nullptr) gtk_window_set_icon_list(window_, backend_.window_icons());
    if (definition.min_inner_size || definition.max_inner_size) {
        GdkGeometry geometry{};
        int hints = 0;
        if (definition.min_inner_size) {
            geometry.min_width = logical(definition.min_inner_size->width);
            geometry.min_height = logical(definition.min_inner_size->height);
            hints |= GDK_HINT_MIN_SIZE;
        }
        if (definition.max_inner_size) {
            geometry.max_width = logical(definition.max_inner_size->width);
            geometry.max_height = logical(definition.max_inner_size->height);
            hints |= GDK_HINT_MAX_SIZE;
        }
        gtk_window_set_geometry_hints(window_, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
    }
}

void WebWindow::build_web_view(const config::WindowDefinition& definition, WebKitWebView* related) {
    content_manager_.reset(webkit_user_content_manager_new());
    const auto settings = page_settings();
    GtkWidget* view = related != nullptr
                          ? GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "settings",
                                                    settings.get(), "user-content-manager", content_manager_.get(),
                                                    nullptr))
                          : GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", backend_.web_context(),
                                                    "settings", settings.get(), "user-content-manager",
                                                    content_manager_.get(), nullptr));
    view_ = WEBKIT_WEB_VIEW(view);
    if (definition.transparent) {
        // The page's own background shows through to the desktop where it leaves any.
        if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(GTK_WIDGET(window_)))) {
            gtk_widget_set_visual(GTK_WIDGET(window_), rgba);
        }
        gtk_widget_set_app_paintable(GTK_WIDGET(window_), TRUE);
        const GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(view_, &clear);
    }
    // The pages follow the GTK theme's preference (prefers-color-scheme); without a theme, the system's.
    if (definition.theme) {
        g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", *definition.theme == "dark",
                     nullptr);
    }
    // A window that can't be resized takes its child's requested size, not the default size.
    if (!definition.resizable) {
        gtk_widget_set_size_request(view, logical(definition.inner_size.width), logical(definition.inner_size.height));
    }
    // A page that accepts dropped files gets them as drop events; the navigation policy keeps a
    // drop the page ignores from replacing the page with the file.
    if (!definition.accepts_dropped_files) gtk_drag_dest_unset(view);
    gtk_container_add(GTK_CONTAINER(window_), view);
    gtk_widget_show(view);
}

platform::Outcome WebWindow::attach_drag(const config::WindowDefinition& definition) {
    // A decorated window moves by its title bar; only a borderless one needs the page's drag regions.
    if (definition.decorations) return {};
    auto drag = WindowDrag::attach(window_, view_, content_manager_.get());
    if (!drag) return std::unexpected(drag.error());
    drag_ = std::move(*drag);
    return {};
}

void WebWindow::connect_signals() {
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
    g_signal_connect(window_, "notify::is-active", G_CALLBACK(on_active_changed), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
}

void WebWindow::realize(const config::WindowDefinition& definition) {
    // Realized now, so that a hidden window has its X window and states, and server time can
    // be read from it (gdk_x11_get_server_time waits for a PropertyNotify).
    gtk_widget_add_events(GTK_WIDGET(window_), GDK_PROPERTY_CHANGE_MASK);
    gtk_widget_realize(GTK_WIDGET(window_));
    write_initial_wm_state(window_, definition);
    // GTK 3 asks a Wayland compositor to decorate every window it does not decorate itself, and
    // KWin then frames a borderless one; this tells the compositor the window draws its own.
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_));
    if (!definition.decorations && gdk_window != nullptr && GDK_IS_WAYLAND_WINDOW(gdk_window)) {
        gdk_wayland_window_announce_csd(gdk_window);
    }
    if (!definition.maximizable || !definition.minimizable) {
        // With GDK_FUNC_ALL set, the other bits name what is taken away.
        int functions = GDK_FUNC_ALL;
        if (!definition.maximizable) functions |= GDK_FUNC_MAXIMIZE;
        if (!definition.minimizable) functions |= GDK_FUNC_MINIMIZE;
        gdk_window_set_functions(gtk_widget_get_window(GTK_WIDGET(window_)), static_cast<GdkWMFunction>(functions));
    }
    // Centred once, here; afterwards the window stays wherever it was left.
    if (definition.centered) centre_on_screen(window_, definition);
}

WebWindow::~WebWindow() {
    // The widgets may outlive this object (process end); make sure they call nothing here.
    if (content_manager_) g_signal_handlers_disconnect_by_data(content_manager_.get(), this);
    if (view_ != nullptr) g_signal_handlers_disconnect_by_data(view_, this);
    if (window_ != nullptr) g_signal_handlers_disconnect_by_data(window_, this);
}

platform::Outcome WebWindow::show() {
    if (hidden_position_ && !gtk_widget_get_visible(GTK_WIDGET(window_))) {
        gtk_window_move(window_, hidden_position_->first, hidden_position_->second);
    }
    gtk_widget_show(GTK_WIDGET(window_));
    if (auto* messages = backend_.page_messages()) messages->window_shown(label_);
    return {};
}

platform::Outcome WebWindow::hide() {
    if (gtk_widget_get_visible(GTK_WIDGET(window_))) {
        int x = 0;
        int y = 0;
        gtk_window_get_position(window_, &x, &y);
        hidden_position_ = std::pair{x, y};
    }
    gtk_widget_hide(GTK_WIDGET(window_));
    return {};
}

platform::Outcome WebWindow::unminimize() {
    gtk_window_deiconify(window_);
    return {};
}

platform::Outcome WebWindow::set_focus(const platform::Activation& activation) {
    if (hidden_position_ && !gtk_widget_get_visible(GTK_WIDGET(window_))) {
        gtk_window_move(window_, hidden_position_->first, hidden_position_->second);
    }
    guint32 time = GDK_CURRENT_TIME;
    if (const auto* server_time = std::get_if<platform::XServerTime>(&activation)) {
        time = server_time->time;
    } else if (const auto* token = std::get_if<platform::ActivationToken>(&activation)) {
        // GDK hands the display's startup id to the compositor with the next focus request.
        GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
        if (GDK_IS_WAYLAND_DISPLAY(display)) {
            gdk_wayland_display_set_startup_notification_id(display, token->token.c_str());
        }
    }
    gtk_window_present_with_time(window_, time);
    return {};
}

std::expected<bool, std::string> WebWindow::is_visible() { return gtk_widget_get_visible(GTK_WIDGET(window_)) != 0; }

void WebWindow::post_to_page(std::string_view text) {
    const std::string owned(text);
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&arguments, "{sv}", "text", g_variant_new_string(owned.c_str()));
    // The text travels as an argument, never spliced into script source.
    constexpr std::string_view body = "window.dispatchEvent(new CustomEvent(\"quillbox:bridge\", {detail: text}));";
    webkit_web_view_call_async_javascript_function(
        view_, body.data(), static_cast<gssize>(body.size()), g_variant_builder_end(&arguments), nullptr, nullptr,
        nullptr,
        [](GObject* source, GAsyncResult* result, gpointer) {
            // A page that is gone or not ready misses the event, like a page that isn't listening.
            GError* error = nullptr;
            const GObjectPtr<JSCValue> value(
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error));
            const GErrorPtr ignored(error);
        },
        nullptr);
}

void WebWindow::call_page_function(std::string_view body, ScriptDone done) {
    const std::string owned(body);
    webkit_web_view_call_async_javascript_function(
        view_, owned.c_str(), static_cast<gssize>(owned.size()), nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<ScriptDone> callback(static_cast<ScriptDone*>(data));
            GError* error = nullptr;
            const GObjectPtr<JSCValue> value(
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error));
            if (!value) {
                (*callback)(std::unexpected(take_error(error)));
                return;
            }
            std::string json = "null";
            if (!jsc_value_is_undefined(value.get())) {
                if (const GFreePtr<> text(jsc_value_to_json(value.get(), 0)); text) json = text.get();
            }
            (*callback)(std::move(json));
        },
        new ScriptDone(std::move(done)));
}

void WebWindow::on_destroy(GtkWidget*, gpointer self) {
    auto* window = static_cast<WebWindow*>(self);
    // Deletes `window`; nothing may touch it afterwards.
    window->backend_.window_destroyed(std::string(window->label_));
}

void WebWindow::on_active_changed(GObject*, GParamSpec*, gpointer self) {
    auto* window = static_cast<WebWindow*>(self);
    const bool active = gtk_window_is_active(window->window_) != 0;
    // While the window manager moves the window it grabs the keyboard, which GTK reports as a
    // lost focus; the X focus itself stays here, and the page must not take it for a blur.
    const bool moving = window->drag_ && window->drag_->moving();
    if (!active && moving && holds_input_focus(window->window_)) return;
    if (active && window->drag_) window->drag_->window_activated();
    if (active == window->active_) return;
    window->active_ = active;
    if (auto* messages = window->backend_.page_messages()) messages->focus_changed(window->label_, active);
}

void WebWindow::serve_posted_call(WebKitURISchemeRequest* request) {
    const char* uri = webkit_web_view_get_uri(view_);
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const auto header = [headers](std::string_view name) {
        return headers != nullptr ? soup_message_headers_get_one(headers, std::string(name).c_str()) : nullptr;
    };
    const auto number =
        platform::check_posted_call({webkit_uri_scheme_request_get_http_method(request), header("Origin"),
                                   header("Referer"), uri, header(config::bridge_call_header)});
    if (!number) {
        const GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, number.error().c_str()));
        webkit_uri_scheme_request_finish_error(request, error.get());
        return;
    }
    const platform::PageService& service = backend_.page_service();
    auto* messages = backend_.page_messages();
    if (messages == nullptr) {
        finish_posted_call(request, service.not_listening_reply);
        return;
    }
    const GObjectPtr<GInputStream> stream(webkit_uri_scheme_request_get_http_body(request));
    auto body = read_body(stream.get(), service.max_message_bytes);
    // A call too large to read still takes its turn, so that the calls after it are served.
    const bool too_large = !body;
    auto text = std::make_shared<const std::string>(too_large ? std::string() : std::move(*body));
    // The request is let go on the UI thread, where the answer is given.
    std::shared_ptr<WebKitURISchemeRequest> held(ref_object(request).release(), g_object_unref);
    messages->receive({label_, uri != nullptr ? uri : "", *number, *text, text, too_large,
                       [held = std::move(held)](std::string reply) { finish_posted_call(held.get(), std::move(reply)); }});
}

gboolean WebWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer self) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        return FALSE;
    }
    auto* window = static_cast<WebWindow*>(self);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string_view target = uri != nullptr ? uri : "";
    const auto verdict = platform::decide_navigation(
        {target, type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION,
         webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
             webkit_navigation_action_is_user_gesture(action)});
    if (verdict == platform::NavigationVerdict::load) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    webkit_policy_decision_ignore(decision);
    if (verdict == platform::NavigationVerdict::open_in_browser) window->backend_.open_external(target);
    return TRUE;
}

void WebWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    // A new document starts with no listeners; the old one's are gone with it.
    auto* window = static_cast<WebWindow*>(self);
    if (event == WEBKIT_LOAD_COMMITTED) window->backend_.page_replaced(window->label_);
}

void WebWindow::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
    auto* window = static_cast<WebWindow*>(self);
    window->backend_.web_process_terminated(window->label_, reason);
}

void WebWindow::reload_page() { webkit_web_view_reload(view_); }

}  // namespace quillbox::gtk
