#include "platform/gtk/gtk_backend.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <future>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>

#include "config/grants.hpp"
#include "config/icon.hpp"
#include "config/identity.hpp"
#include "config/origin.hpp"
#include "platform/gtk/desktop_notification.hpp"
#include "platform/gtk/hotkey_portal.hpp"
#include "platform/gtk/hotkey_x11.hpp"
#include "platform/gtk/icon_pixbuf.hpp"
#include "platform/gtk/memory_limit.hpp"
#include "platform/gtk/page_accessibility.hpp"
#include "platform/gtk/tray.hpp"
#include "platform/gtk/web_sandbox.hpp"
#include "platform/gtk/web_window.hpp"

namespace quillbox::gtk {

void finish_scheme_request(WebKitURISchemeRequest* request, int status, std::string body, const std::string& mime_type,
                           const std::vector<std::pair<std::string, std::string>>& headers) {
    auto* owned = new std::string(std::move(body));
    const GBytesPtr bytes(g_bytes_new_with_free_func(
        owned->data(), owned->size(), [](gpointer text) { delete static_cast<std::string*>(text); }, owned));
    const GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
    const GObjectPtr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(bytes.get()))));
    webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), nullptr);
    webkit_uri_scheme_response_set_content_type(response.get(), mime_type.c_str());
    SoupMessageHeaders* soup_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : headers) soup_message_headers_append(soup_headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), soup_headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

namespace {

void serve_page_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* backend = static_cast<GtkBackend*>(data);
    const auto path = platform::own_page_path(webkit_uri_scheme_request_get_uri(request));
    if (!path) {
        const GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "solo se sirve quillbox://localhost"));
        webkit_uri_scheme_request_finish_error(request, error.get());
        return;
    }
    if (config::bridge_path == *path) {
        // Only a page in one of our own windows calls the bridge; the window checks the rest.
        if (WebWindow* window = backend->web_window_of(webkit_uri_scheme_request_get_web_view(request))) {
            window->serve_posted_call(request);
        } else {
            const GErrorPtr error(
                g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "solo las páginas de Quillbox llaman al puente"));
            webkit_uri_scheme_request_finish_error(request, error.get());
        }
        return;
    }
    auto answer = platform::answer_page_request(backend->page_service(), *path);
    finish_scheme_request(request, answer.status, std::move(answer.body), answer.content_type, answer.headers);
}

// The displays the session names, for the failure text only: which one GDK opens is its choice.
std::string no_display_text(bool wayland_allowed) {
    const char* x11 = g_getenv("DISPLAY");
    const char* wayland = g_getenv("WAYLAND_DISPLAY");
    const bool has_x11 = x11 != nullptr && *x11 != '\0';
    const bool has_wayland = wayland != nullptr && *wayland != '\0';
    if (wayland_allowed && has_wayland) {
        return std::string("no se pudo abrir la pantalla Wayland «") + wayland + "»" +
               (has_x11 ? std::string(" ni la pantalla X11 «") + x11 + "»"
                        : std::string(", y la variable DISPLAY no está definida"));
    }
    std::string text = has_x11 ? std::string("no se pudo abrir la pantalla «") + x11 + "»"
                               : std::string("no se pudo abrir la pantalla: la variable DISPLAY no está definida");
    if (has_wayland) {
        text += std::string("; la sesión Wayland «") + wayland +
                "» no ofrece el portal de atajos globales, y sin él Quillbox necesita X11 (XWayland)";
    }
    return text;
}

// The X server time a startup-notification id carries after "_TIME", if any.
std::optional<std::uint32_t> startup_time(std::string_view startup_id) {
    const auto at = startup_id.rfind("_TIME");
    if (at == std::string_view::npos) return std::nullopt;
    const std::string_view digits = startup_id.substr(at + 5);
    std::uint32_t time = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), time);
    if (error != std::errc{} || end != digits.data() + digits.size() || time == 0) return std::nullopt;
    return time;
}

// Whether GTK's accessibility bridge can reach an accessibility bus: one named in the environment,
// or org.a11y.Bus owned or startable on the session bus.
bool accessibility_bus_available(GDBusConnection* bus) {
    if (g_getenv("AT_SPI_BUS_ADDRESS")) return true;
    constexpr int timeout_ms = 1000;
    constexpr const char* name = "org.a11y.Bus";
    if (const auto owned = call_bus_daemon(bus, "NameHasOwner", g_variant_new("(s)", name), nullptr, timeout_ms)) {
        gboolean has_owner = FALSE;
        g_variant_get(owned->get(), "(b)", &has_owner);
        if (has_owner) return true;
    }
    const auto startable = call_bus_daemon(bus, "ListActivatableNames", nullptr, nullptr, timeout_ms);
    if (!startable) return true;  // the bus didn't say: leave the bridge to find out
    GVariantIter* names = nullptr;
    g_variant_get(startable->get(), "(as)", &names);
    const char* each = nullptr;
    bool found = false;
    while (!found && g_variant_iter_next(names, "&s", &each)) found = std::strcmp(each, name) == 0;
    g_variant_iter_free(names);
    return found;
}

LaunchIds own_launch() {
    LaunchIds own;
    if (const char* id = g_getenv("DESKTOP_STARTUP_ID")) own.startup_id = id;
    if (const char* token = g_getenv("XDG_ACTIVATION_TOKEN")) own.activation_token = token;
    return own;
}

// WebKit measures each web process's memory every 30 s by reading its whole smaps, 15 to 20 ms of
// CPU each time. The pages are small and grow only while in use, so a rare check loses nothing.
// (It runs only where the memory monitor below is left on; the network process checks only when
// asked to.)
constexpr double web_memory_poll_seconds = 600;

// WebKit's monitor of memory wakes every 5 s, every second once 85 % is in use, and reads
// /proc/meminfo a byte per read: 11 ms a minute of a tray otherwise idle at 0.3, more as memory
// fills. It tells the web process to give memory back at 90 % of the system's memory or of the
// limit of Quillbox's cgroup. Without such a limit the kernel's last resort takes the largest
// program, seldom Quillbox, so there it is off; under a limit it stays (docs/reliability.md). The
// user's environment decides over both. Its one switch turns off the web processes' handler too.
constexpr const char* memory_monitor_variable = "WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR";

bool runs_under_memory_limit() {
    gchar* text = nullptr;
    if (!g_file_get_contents("/proc/self/cgroup", &text, nullptr, nullptr)) return false;
    const std::optional<std::uint64_t> limit = cgroup_memory_limit(text);
    g_free(text);
    const auto physical = static_cast<std::uint64_t>(::sysconf(_SC_PHYS_PAGES)) *
                          static_cast<std::uint64_t>(::sysconf(_SC_PAGE_SIZE));
    return limit && *limit < physical;
}

GObjectPtr<WebKitWebContext> new_web_context() {
    const GPtr<WebKitMemoryPressureSettings, &webkit_memory_pressure_settings_free> memory(
        webkit_memory_pressure_settings_new());
    webkit_memory_pressure_settings_set_poll_interval(memory.get(), web_memory_poll_seconds);
    return GObjectPtr<WebKitWebContext>(
        WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", memory.get(), nullptr)));
}

}  // namespace

namespace {

// GLib's fatal errors end the process with SIGTRAP, and WebKit raises one in this process when a
// web process ends before it has started (it could not reach the display, say): the shell says
// so in its own words instead, and the program ends with its failure status.
// The backend that reports them; GLib takes one writer per process, for the life of the process.
std::atomic<GtkBackend*> fatal_reporter{nullptr};

GLogWriterOutput write_log(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer) {
    GtkBackend* reporter = fatal_reporter.load();
    if ((level & G_LOG_LEVEL_ERROR) != 0 && reporter != nullptr) {
        std::string message;
        for (gsize i = 0; i < count; ++i) {
            if (std::strcmp(fields[i].key, "MESSAGE") != 0 || fields[i].value == nullptr) continue;
            const auto* text = static_cast<const char*>(fields[i].value);
            message = fields[i].length < 0 ? std::string(text) : std::string(text, static_cast<std::size_t>(fields[i].length));
        }
        reporter->engine_failed(message);
    }
    return g_log_writer_default(level, fields, count, nullptr);
}

}  // namespace

void GtkBackend::engine_failed(std::string_view message) {
    if (page_service_.engine_failed) page_service_.engine_failed(message);
    _exit(1);
}

// Where WebKit takes the web processes' accessibility bus address from, ahead of its own search.
constexpr const char* web_accessibility_bus_variable = "WEBKIT_A11Y_BUS_ADDRESS";

// Counted as "no portal" beyond this: an auto-started portal can hang, and start-up waits for the answer.
constexpr int portal_probe_timeout_ms = 1500;

GtkBackend::GtkBackend(const config::Configuration& config) : config_(config), bus_(SessionBus::open()) {}

// Windows still alive at exit go with the process; only our side of them is dropped here.
GtkBackend::~GtkBackend() {
    GtkBackend* self = this;
    fatal_reporter.compare_exchange_strong(self, nullptr);
    if (recovery_source_ != 0) g_source_remove(recovery_source_);
}

platform::InstanceClaim GtkBackend::claim_instance(platform::DesktopActions actions) {
    desktop_actions_ = std::move(actions);
    // Before GTK starts (and takes the startup id from the environment): a second copy shows none
    // of its own windows, it hands the launch on to the running one.
    auto claimed = ApplicationExport::claim(
        bus_.get(), config_.identity.identifier, desktop_actions_.activate_action, own_launch(),
        [this](std::string_view name, const LaunchIds& launch) { return run_app_action(name, launch); });
    if (!claimed) return {platform::InstanceClaim::Role::failed, false, claimed.error()};
    application_export_ = std::move(claimed->owner);
    return claimed->claim;
}

bool GtkBackend::run_desktop_action(std::string_view name, const platform::Activation& activation) {
    for (const auto& action : desktop_actions_.actions) {
        if (action.name == name) return action.run(activation);
    }
    return false;
}

void GtkBackend::notify(std::string_view summary, std::string_view body) {
    send_desktop_notification(bus_.get(), summary, body);
}

platform::Outcome GtkBackend::init() {
    // Before GTK or WebKit say anything; once per process.
    static std::once_flag writer_set;
    std::call_once(writer_set, [] { g_log_set_writer_func(write_log, nullptr, nullptr); });
    fatal_reporter = this;
    // The sandbox's check starts a process and waits for it, and the larger window icons take a
    // few milliseconds to draw: both are done while GTK and WebKit start.
    auto sandbox_unavailable = std::async(std::launch::async, [] { return web_sandbox_unavailable(); });
    auto larger_icons = std::async(std::launch::async, [this] {
        std::vector<config::Icon> icons;
        // Switchers and docks pick the size they draw; a scaled-up 16 px icon is a blur.
        for (int size : {32, 48, 64, 128}) {
            if (size > config_.default_window_icon.width) icons.push_back(config::render_icon(size));
        }
        return icons;
    });
    // Ctrl+Space on a Wayland desktop is heard through its global-shortcuts portal, and then GDK
    // may run there natively. Without the portal only an X grab can hear it, so GDK stays on X11
    // (XWayland on a Wayland session). GDK itself picks from what the session offers.
    const bool portal = global_shortcuts_offered(bus_.get(), config_.identity.identifier, portal_probe_timeout_ms);
    gdk_set_allowed_backends(portal ? "wayland,x11" : "x11");
    // The application id, so window classes (and a Wayland app id) match the desktop file.
    g_set_prgname(config_.identity.identifier.c_str());
    g_set_application_name(config_.identity.product_name.c_str());
    // GTK starts its accessibility bridge in gtk_init, and the bridge warns on standard error when
    // no accessibility bus can be had. Only then is it left out, and for this process alone: where
    // the bus can start, a screen reader started later finds Quillbox.
    const bool no_accessibility_bus = bus_.get() != nullptr && !accessibility_bus_available(bus_.get());
    const bool quiet_bridge = no_accessibility_bus && !g_getenv("NO_AT_BRIDGE");
    if (quiet_bridge) g_setenv("NO_AT_BRIDGE", "1", TRUE);
    // In its sandbox WebKit hands each web process a proxy of the accessibility bus, and the web
    // process warns when no bus stands behind it. An empty address tells WebKit there is none. Kept
    // for the life of the process (WebKit reads it as each web process starts), hidden from the
    // programs the opener starts.
    hide_web_accessibility_bus_ = no_accessibility_bus && !g_getenv(web_accessibility_bus_variable);
    if (hide_web_accessibility_bus_) g_setenv(web_accessibility_bus_variable, "", TRUE);
    // WebKit reads it once, as it makes its first context.
    memory_monitor_switched_off_ = !g_getenv(memory_monitor_variable) && !runs_under_memory_limit();
    if (memory_monitor_switched_off_) g_setenv(memory_monitor_variable, "1", TRUE);
    // No arguments: Quillbox reads no command line, and gtk_init would exit on its own.
    const bool display_opened = gtk_init_check(nullptr, nullptr);
    if (quiet_bridge) g_unsetenv("NO_AT_BRIDGE");
    if (!display_opened) return std::unexpected(no_display_text(portal));
    on_wayland_ = GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default());
    // GTK made the class from the program name with a capital; docks match the id as it is.
    gdk_set_program_class(config_.identity.identifier.c_str());

    context_ = new_web_context();
    // Before the first web process: the pages load fonts from the web, so remote content reaches it.
    if (const auto unavailable = sandbox_unavailable.get()) {
        // As UTF-8 whatever the locale, like every other text on standard error (g_printerr would
        // convert it to the locale's character set: "p?ginas" in the C locale).
        std::fprintf(stderr, "Quillbox: las páginas se ejecutan sin el aislamiento de WebKit (%s)\n",
                     unavailable->c_str());
    } else {
        webkit_web_context_set_sandbox_enabled(context_.get(), TRUE);
        // Before the first web process asks who listens (page_accessibility.hpp says why).
        if (!no_accessibility_bus && !g_getenv("NO_AT_BRIDGE")) page_listener_ = PageListener::start(bus_.get());
    }
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_.get());
    const std::string scheme(config::page_scheme);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    webkit_web_context_register_uri_scheme(context_.get(), scheme.c_str(), serve_page_request, this, nullptr);

    auto icon = pixbuf_from_icon(config_.default_window_icon);
    if (!icon) return std::unexpected(std::string("falta el icono de las ventanas"));
    const auto add_icon = [this](GObjectPtr<GdkPixbuf> pixbuf) {
        icons_.reset(g_list_append(icons_.release(), pixbuf.release()));
    };
    add_icon(std::move(icon));
    for (const config::Icon& drawn : larger_icons.get()) {
        if (auto larger = pixbuf_from_icon(drawn)) add_icon(std::move(larger));
    }
    return {};
}

platform::Outcome GtkBackend::create_window(const config::WindowDefinition& definition) {
    if (auto fresh = windows_.check_new(definition.label); !fresh) return fresh;
    WebKitWebView* related = windows_.empty() ? nullptr : windows_.windows().begin()->second->web_view();
    auto window = WebWindow::create(*this, definition, related);
    if (!window) return std::unexpected(window.error());
    windows_.add(definition.label, std::move(*window));
    return {};
}

int GtkBackend::run(std::function<void()> on_ready) {
    struct Ready {
        std::function<void()> callback;
    };
    // The first thing the loop does, before it looks at any input.
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer data) -> gboolean {
            static_cast<Ready*>(data)->callback();
            return G_SOURCE_REMOVE;
        },
        new Ready{std::move(on_ready)}, [](gpointer data) { delete static_cast<Ready*>(data); });
    loop_running_ = true;
    if (!exit_requested_) gtk_main();
    loop_running_ = false;
    return exit_status_;
}

std::optional<bool> GtkBackend::run_app_action(std::string_view name, const LaunchIds& launch) {
    const auto action = std::find_if(desktop_actions_.actions.begin(), desktop_actions_.actions.end(),
                                     [&](const platform::DesktopAction& each) { return each.name == name; });
    if (action == desktop_actions_.actions.end()) return std::nullopt;
    GdkDisplay* display = gdk_display_get_default();
    platform::Activation focus;
    std::string completes;
    if (display != nullptr && GDK_IS_X11_DISPLAY(display) && !launch.startup_id.empty()) {
        // The launch's own time lets the window come forward; completing the id ends the
        // desktop's launch feedback.
        gdk_x11_display_set_startup_notification_id(display, launch.startup_id.c_str());
        if (const auto time = startup_time(launch.startup_id)) focus = platform::XServerTime{*time};
        completes = launch.startup_id;
    }
    if (display != nullptr && GDK_IS_WAYLAND_DISPLAY(display)) {
        // Launchers that predate activation tokens pass the token as the startup id.
        const std::string& token =
            !launch.activation_token.empty() ? launch.activation_token : launch.startup_id;
        if (!token.empty()) focus = platform::ActivationToken{token};
    }
    if (std::holds_alternative<std::monostate>(focus)) focus = activation_now();
    const bool done = action->run(focus);
    if (!completes.empty()) gdk_notify_startup_complete_with_id(completes.c_str());
    return done;
}

platform::Window* GtkBackend::find_window(std::string_view label) { return windows_.find(label); }

WebWindow* GtkBackend::find_web_window(std::string_view label) { return windows_.find(label); }

WebWindow* GtkBackend::web_window_of(WebKitWebView* view) {
    if (view == nullptr) return nullptr;
    for (const auto& [label, window] : windows_.windows()) {
        if (window->web_view() == view) return window.get();
    }
    return nullptr;
}

platform::HandleOrFailure GtkBackend::build_tray(platform::TrayContent content, platform::TrayHandlers handlers) {
    // XEmbed is an X11 protocol: on Wayland the StatusNotifierItem is the only icon there is.
    auto tray = Tray::build(*this, bus_.get(), std::move(content), std::move(handlers), !on_wayland_);
    if (!tray) return std::unexpected(tray.error());
    return std::move(*tray);
}

platform::HandleOrFailure GtkBackend::register_hotkey(const platform::ShortcutRequest& shortcut,
                                                      platform::HotkeyHandlers handlers) {
    if (on_wayland_) {
        if (bus_.get() == nullptr) return std::unexpected("no se pudo registrar el atajo Ctrl+Espacio: " + bus_.failure);
        // The desktop's consent may take a while: start-up goes on, and its answer comes later.
        return PortalHotkey::start(
            bus_.get(), config_.identity.identifier, shortcut,
            [pressed = handlers.pressed](const std::string& token) {
                pressed(token.empty() ? platform::Activation{} : platform::ActivationToken{token});
            },
            std::move(handlers.portal_answered));
    }
    // The key event's own time lets quick come in front of the program the user was typing in.
    GdkDisplay* display = gdk_display_get_default();
    auto hotkey = X11Hotkey::grab(
        display, [pressed = handlers.pressed](std::uint32_t time) { pressed(platform::XServerTime{time}); });
    if (!hotkey) return std::unexpected(hotkey.error());
    if (serves_wayland_session(display) && handlers.hears_x_programs_only) handlers.hears_x_programs_only();
    return std::move(*hotkey);
}

void GtkBackend::request_exit(int status) {
    if (exit_requested_) return;
    exit_requested_ = true;
    exit_status_ = status;
    if (loop_running_ && gtk_main_level() > 0) gtk_main_quit();
}

platform::Activation GtkBackend::activation_now() {
    for (const auto& [label, window] : windows_.windows()) {
        GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window->gtk_window()));
        if (gdk_window != nullptr && GDK_IS_X11_WINDOW(gdk_window)) {
            return platform::XServerTime{gdk_x11_get_server_time(gdk_window)};
        }
    }
    return {};
}

platform::Outcome GtkBackend::send_to_page(std::string_view window_label, std::string_view text) {
    return windows_.send(window_label, text);
}

platform::Outcome GtkBackend::reload_page(std::string_view window_label) { return windows_.reload(window_label); }

platform::Outcome GtkBackend::open_url(std::string_view url) {
    GError* error = nullptr;
    const GObjectPtr<GAppLaunchContext> launch(g_app_launch_context_new());
    if (hide_web_accessibility_bus_) g_app_launch_context_unsetenv(launch.get(), web_accessibility_bus_variable);
    // A browser Quillbox opens is not Quillbox: it keeps the engine's default.
    if (memory_monitor_switched_off_) g_app_launch_context_unsetenv(launch.get(), memory_monitor_variable);
    if (!g_app_info_launch_default_for_uri(std::string(url).c_str(), launch.get(), &error)) {
        return std::unexpected(take_error(error));
    }
    return {};
}

void GtkBackend::open_external(std::string_view url) {
    if (!config::check_open_url(config_.permissions, url)) return;
    (void)open_url(url);
}

void GtkBackend::web_process_terminated(std::string_view label, WebKitWebProcessTerminationReason reason) {
    death_reason_ = reason;
    dead_pages_.emplace(label);
    if (recovery_source_ != 0) return;
    recovery_source_ = g_idle_add(
        [](gpointer data) -> gboolean {
            static_cast<GtkBackend*>(data)->report_dead_pages();
            return G_SOURCE_REMOVE;
        },
        this);
}

void GtkBackend::report_dead_pages() {
    recovery_source_ = 0;
    std::vector<std::string> labels;
    for (const auto& label : std::exchange(dead_pages_, {})) {
        if (find_web_window(label) != nullptr) labels.push_back(label);
    }
    if (labels.empty() || !page_service_.process_ended) return;
    using End = platform::PageProcessEnd;
    page_service_.process_ended(labels, death_reason_ == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? End::out_of_memory
                                        : death_reason_ == WEBKIT_WEB_PROCESS_TERMINATED_BY_API ? End::ended_on_request
                                                                                                 : End::crashed);
}

void GtkBackend::window_destroyed(std::string_view label) { windows_.destroyed(label); }

}  // namespace quillbox::gtk
