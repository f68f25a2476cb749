#pragma once
// One program window: a GtkWindow holding the WebKitWebView that shows its page.
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "config/configuration.hpp"
#include "platform/gtk/glib_ptr.hpp"
#include "platform/window.hpp"

namespace quillbox::gtk {

class GtkBackend;
class WindowDrag;

class WebWindow final : public platform::Window {
public:
    // Creates, realizes and starts loading the window; `related` (the first window's web view,
    // or null) makes both pages share one web process.
    static std::expected<std::unique_ptr<WebWindow>, std::string> create(GtkBackend& backend,
                                                                       const config::WindowDefinition& definition,
                                                                       WebKitWebView* related);
    ~WebWindow() override;
    WebWindow(const WebWindow&) = delete;
    WebWindow& operator=(const WebWindow&) = delete;

    platform::Outcome show() override;
    platform::Outcome hide() override;
    platform::Outcome unminimize() override;
    platform::Outcome set_focus(const platform::Activation& activation) override;
    std::expected<bool, std::string> is_visible() override;

    const std::string& label() const { return label_; }
    GtkWindow* gtk_window() const { return window_; }
    WebKitWebView* web_view() const { return view_; }

    // Loads the page again, after its web process died (the window host forgets the old one).
    void reload_page();

    // Serves a bridge call the page posted to Quillbox's own origin (a request whose web view is
    // this window's), once its sender is checked; the reply finishes the request.
    void serve_posted_call(WebKitURISchemeRequest* request);

    // Dispatches a "quillbox:bridge" event carrying `text` on the page's window object.
    void post_to_page(std::string_view text);

    // Runs `body` as the body of an async function in the page and hands its JSON result
    // (or the error) to `done`. Used by the test hook only.
    using ScriptDone = std::function<void(std::expected<std::string, std::string>)>;
    void call_page_function(std::string_view body, ScriptDone done);

private:
    WebWindow(GtkBackend& backend, std::string label);

    // The steps of create, in order.
    void build_window(const config::WindowDefinition& definition);
    void build_web_view(const config::WindowDefinition& definition, WebKitWebView* related);
    platform::Outcome attach_drag(const config::WindowDefinition& definition);
    void connect_signals();
    void realize(const config::WindowDefinition& definition);

    static void on_destroy(GtkWidget* widget, gpointer self);
    static void on_active_changed(GObject* window, GParamSpec* spec, gpointer self);
    static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer self);
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
    static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                          gpointer self);

    GtkBackend& backend_;
    std::string label_;
    GtkWindow* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    GObjectPtr<WebKitUserContentManager> content_manager_;
    bool active_ = false;
    // Where the window was when last hidden: GTK 3 would let the window manager place it anew.
    std::optional<std::pair<int, int>> hidden_position_;
    std::unique_ptr<WindowDrag> drag_;  // only a borderless window has one
};

}  // namespace quillbox::gtk
