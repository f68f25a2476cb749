#pragma once
// Ctrl+Space on a Wayland desktop: one shortcut bound through the desktop's
// org.freedesktop.portal.GlobalShortcuts, heard as its Activated signal. Nothing here waits for
// the desktop: the consent dialog may stay open as long as the user likes.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <gio/gio.h>

#include "platform/backend.hpp"
#include "platform/gtk/glib_ptr.hpp"

namespace quillbox::gtk {

// Registers `app_id` with the portal's host registry where it offers one (the registry only takes
// it before any other portal call on the connection), then asks whether the portal offers
// GlobalShortcuts by reading its version and making (and closing) a trial session. No portal, a
// portal whose backend cannot make the session, or no answer within `timeout_ms` (an auto-started
// portal can hang): false.
bool global_shortcuts_offered(GDBusConnection* bus, const std::string& app_id, int timeout_ms);

// Qt's code for a trigger as the freedesktop standard ("CTRL+space") or Plasma ("Ctrl+Space")
// writes it, for the modifiers and the keys Quillbox asks for (Space, a letter or a digit); 0 for
// anything else. KWin's key daemon names keys by these codes.
int qt_key(std::string_view trigger);

class PortalHotkey final : public platform::Handle {
public:
    // Once per activation, on the UI thread, with the XDG activation token ("" when none came).
    using Activated = std::function<void(const std::string& token)>;
    // What the desktop made of the request, each time a session is bound.
    using Bound = std::function<void(const platform::PortalBinding& binding)>;

    // Starts at once when the portal is on the bus, and again whenever its owner changes.
    static std::unique_ptr<PortalHotkey> start(GDBusConnection* bus, std::string app_id,
                                               platform::ShortcutRequest shortcut, Activated activated, Bound bound);
    ~PortalHotkey() override;
    PortalHotkey(const PortalHotkey&) = delete;
    PortalHotkey& operator=(const PortalHotkey&) = delete;

private:
    struct Call;
    PortalHotkey(GDBusConnection* bus, std::string app_id, platform::ShortcutRequest shortcut, Activated activated,
                 Bound bound);

    void portal_appeared(const char* owner);
    void portal_vanished();
    void create_session();
    void list_shortcuts();
    void bind_shortcut();
    void finish(const platform::PortalBinding& binding);
    // Calls a portal method that answers through a Request object's Response signal.
    void call_with_request(const char* method, GVariant* parameters, const std::string& token,
                           std::function<void(guint32 code, GVariant* results)> done);
    void drop_request();

    static void on_appeared(GDBusConnection*, const char* name, const char* owner, gpointer self);
    static void on_vanished(GDBusConnection*, const char* name, gpointer self);
    static void on_activated(GDBusConnection*, const char*, const char*, const char*, const char*,
                             GVariant* parameters, gpointer self);
    static void on_response(GDBusConnection*, const char*, const char*, const char*, const char*,
                            GVariant* parameters, gpointer self);

    GObjectPtr<GDBusConnection> bus_;
    std::string app_id_;
    platform::ShortcutRequest shortcut_;
    Activated activated_;
    Bound bound_;
    guint watch_ = 0;
    guint activated_subscription_ = 0;
    std::string owner_;    // unique name of the portal we speak to; "" while there is none
    std::string session_;  // our session's object path once created
    // Cancelled when the portal goes away (or this object does): late answers are then dropped.
    GObjectPtr<GCancellable> cancellable_;
    guint response_subscription_ = 0;
    std::string request_path_;
    std::function<void(guint32, GVariant*)> request_done_;
    unsigned request_counter_ = 0;
};

}  // namespace quillbox::gtk
