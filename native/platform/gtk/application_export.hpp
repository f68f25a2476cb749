#pragma once
// One Quillbox per desktop session: the session-bus name of the application id, with the
// org.freedesktop.Application interface that GApplication exports, so that the desktop (menu
// entry actions, `gapplication action`, D-Bus activation) and a second start reach the running copy.
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <gio/gio.h>

#include "platform/backend.hpp"
#include "platform/gtk/bus.hpp"
#include "platform/gtk/glib_ptr.hpp"

namespace quillbox::gtk {

// What a launch brought along: an X11 startup-notification id and/or a Wayland activation token.
struct LaunchIds {
    std::string startup_id;
    std::string activation_token;
};

class ApplicationExport {
public:
    // Runs the named action: nothing when there is no such action, else whether it was done.
    using Handler = std::function<std::optional<bool>(std::string_view action, const LaunchIds& launch)>;

    struct Claimed {
        platform::InstanceClaim claim;
        std::unique_ptr<ApplicationExport> owner;  // while this process holds the name
    };

    // Exports the interface on `bus` and takes the name. Without a session bus (null), or when the
    // bus refuses the name outright, no one owns it and Quillbox runs alone, quietly. When another copy holds the
    // name, it is asked to run `activate_action` with `own`, and the claim says what it answered.
    static std::expected<Claimed, std::string> claim(GDBusConnection* bus, std::string_view app_id, std::string_view activate_action,
                                                     const LaunchIds& own, Handler handler);
    ~ApplicationExport();
    ApplicationExport(const ApplicationExport&) = delete;
    ApplicationExport& operator=(const ApplicationExport&) = delete;

    // The object path GApplication uses for an id: "/" and the id with "." as "/" and "-" as "_".
    static std::string object_path_of(std::string_view app_id);

private:
    ApplicationExport(GDBusConnection* connection, std::string app_id, std::string activate_action, Handler handler);
    static gboolean on_activate(QuillboxFreedesktopApplication*, GDBusMethodInvocation*, GVariant* platform_data,
                                gpointer self);
    static gboolean on_activate_action(QuillboxFreedesktopApplication*, GDBusMethodInvocation*, GVariant* name,
                                       GVariant* parameter, GVariant* platform_data, gpointer self);
    static gboolean on_open(QuillboxFreedesktopApplication*, GDBusMethodInvocation*, GVariant* uris,
                            GVariant* platform_data, gpointer self);
    void activate(std::string_view action, GVariant* platform_data, GDBusMethodInvocation* invocation);

    GObjectPtr<GDBusConnection> connection_;
    std::string app_id_;
    std::string activate_action_;
    Handler handler_;
    Exported<QuillboxFreedesktopApplication> object_;
    bool owns_name_ = false;
};

}  // namespace quillbox::gtk
