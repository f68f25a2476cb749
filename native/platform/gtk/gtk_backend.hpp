#pragma once
// The Linux backend: GTK 3 main loop, one web window per definition, one shared WebKit context
// serving Quillbox's own pages on the quillbox URI scheme, the carrier of the page bridge, the tray,
// and Ctrl+Space: through the desktop's global-shortcuts portal when GDK runs on Wayland, else an
// X grab.
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <webkit2/webkit2.h>

#include "config/configuration.hpp"
#include "platform/backend.hpp"
#include "platform/gtk/application_export.hpp"
#include "platform/gtk/bus.hpp"
#include "platform/gtk/glib_ptr.hpp"
#include "platform/gtk/page_accessibility.hpp"
#include "platform/gtk/web_window.hpp"
#include "platform/page_host.hpp"
#include "platform/window_host.hpp"
#include "platform/ui_queue.hpp"

namespace quillbox::gtk {

// Answers a request to Quillbox's scheme with `body`, the status and these response headers.
void finish_scheme_request(WebKitURISchemeRequest* request, int status, std::string body, const std::string& mime_type,
                           const std::vector<std::pair<std::string, std::string>>& headers);

class GtkBackend final : public platform::Backend {
public:
    explicit GtkBackend(const config::Configuration& config);
    ~GtkBackend() override;
    GtkBackend(const GtkBackend&) = delete;
    GtkBackend& operator=(const GtkBackend&) = delete;

    // platform::Backend
    platform::InstanceClaim claim_instance(platform::DesktopActions actions) override;
    bool run_desktop_action(std::string_view name, const platform::Activation& activation) override;
    void set_page_messages(platform::PageMessages* messages) override { windows_.set_messages(messages); }
    void set_page_service(platform::PageService service) override { page_service_ = std::move(service); }
    platform::Outcome init() override;
    platform::Outcome create_window(const config::WindowDefinition& definition) override;
    platform::HandleOrFailure build_tray(platform::TrayContent content, platform::TrayHandlers handlers) override;
    platform::HandleOrFailure register_hotkey(const platform::ShortcutRequest& shortcut,
                                              platform::HotkeyHandlers handlers) override;
    void notify(std::string_view summary, std::string_view body) override;
    int run(std::function<void()> on_ready) override;

    // platform::Application
    platform::Window* find_window(std::string_view label) override;
    void request_exit(int status) override;
    platform::Activation activation_now() override;

    // platform::PageHost
    platform::Outcome send_to_page(std::string_view window_label, std::string_view text) override;
    platform::Outcome open_url(std::string_view url) override;
    platform::Outcome reload_page(std::string_view window_label) override;
    void post_to_ui(std::function<void()> task) override { ui_tasks_.post(std::move(task)); }

    const config::Configuration& config() const { return config_; }
    // Where the windows hand page messages and focus changes; null while no shell listens.
    platform::PageMessages* page_messages() const { return windows_.messages(); }
    const platform::PageService& page_service() const { return page_service_; }
    // GDK came up on Wayland (rather than X11 or XWayland).
    bool on_wayland() const { return on_wayland_; }
    WebKitWebContext* web_context() const { return context_.get(); }
    // The default icon first, then the same picture larger for switchers and docks.
    GList* window_icons() const { return icons_.get(); }
    WebWindow* find_web_window(std::string_view label);
    // The window whose web view this is, if it is one of ours.
    WebWindow* web_window_of(WebKitWebView* view);

    // Called by a window whose widget is being destroyed.
    void window_destroyed(std::string_view label);
    // A window's web view committed a new document.
    void page_replaced(std::string_view label) const { windows_.page_replaced(label); }
    // A page's web process ended. The pages start out sharing one process, so both report the
    // same death: the deaths reported together go to the shell together, when the main loop is
    // next idle. Once reloaded, each page has a process of its own.
    void web_process_terminated(std::string_view label, WebKitWebProcessTerminationReason reason);
    // A fatal error of GLib's in this process: the shell reports it, and the program ends.
    [[noreturn]] void engine_failed(std::string_view message);
    // A page asked to go to an address outside Quillbox's origin by a link: hand it to the
    // system's browser when the opener's scope allows it.
    void open_external(std::string_view url);

private:
    // An action asked for over D-Bus, run with the activation's startup id or token: nothing when
    // there is no such action, else whether it was done.
    std::optional<bool> run_app_action(std::string_view name, const LaunchIds& launch);
    void report_dead_pages();

    const config::Configuration& config_;
    SessionBus bus_;  // opened once, at start-up
    platform::PageService page_service_;
    platform::DesktopActions desktop_actions_;
    // Woken by an idle source on the default main context; the loop does not run once the backend
    // is gone, so none outlives it.
    platform::UiQueue ui_tasks_{[this] {
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer self) {
                static_cast<GtkBackend*>(self)->ui_tasks_.run();
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
    }};
    bool on_wayland_ = false;
    // Quillbox set an empty accessibility bus address for its web processes (no bus to be had).
    bool hide_web_accessibility_bus_ = false;
    bool memory_monitor_switched_off_ = false;  // by Quillbox, not by the user's environment
    std::optional<PageListener> page_listener_;  // while the sandbox keeps late screen readers out
    GObjectPtr<WebKitWebContext> context_;
    GObjectListPtr icons_;  // of GdkPixbuf
    // After the context and the icons, so that the windows go before what they use.
    platform::WindowHost<WebWindow> windows_{*this};

    std::set<std::string, std::less<>> dead_pages_;  // reported, not yet handed to the shell
    guint recovery_source_ = 0;
    WebKitWebProcessTerminationReason death_reason_ = WEBKIT_WEB_PROCESS_CRASHED;
    std::unique_ptr<ApplicationExport> application_export_;
    int exit_status_ = 0;
    bool exit_requested_ = false;
    bool loop_running_ = false;
};

}  // namespace quillbox::gtk
