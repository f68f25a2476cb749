/*
 * Makes the running program reachable on D-Bus as org.freedesktop.Application and uses ownership
 * of its bus name to decide which start is the session's instance. claim() exports the object,
 * asks for the name and, when another copy owns it, sends that copy the activate action with this
 * start's launch ids. In the owning copy, activation calls pass through the static callbacks into
 * activate(), which runs the handler and answers the caller. Both ends of a second start rely on
 * this code, so the extra platform-data key and the error name must match between them.
 */
#include "platform/gtk/application_export.hpp"

#include <utility>

#include "platform/gtk/bus_limits.hpp"

namespace quillbox::gtk {
namespace {

constexpr const char* interface_name = "org.freedesktop.Application";
// Without this flag the bus would queue a second start for the name, and it would become owner
// when the first copy left.
constexpr guint32 do_not_queue = 4;
constexpr guint32 primary_owner = 1;

// A second start asks to hear when the action could not be done (its window is gone); the
// desktop's own callers get the plain answer they always had.
constexpr const char* report_undone_key = "quillbox-report-undone";
constexpr const char* undone_error = "com.harrowlake.quillbox.Error.NotDone";

// An id of the wrong form or size is dropped, and the launch goes on without it.
std::string launch_id(GVariant* platform_data, const char* key) {
    // A value of another type is not returned, so it counts as missing.
    const GVariantPtr value(g_variant_lookup_value(platform_data, key, G_VARIANT_TYPE_STRING));
    if (!value) return {};
    const std::string_view id = text_of(value.get());
    return bus_limits::usable_launch_id(id) ? std::string(id) : std::string();
}

LaunchIds launch_from(GVariant* platform_data) {
    LaunchIds launch;
    // With too many entries both ids are dropped, but the action itself still runs.
    if (g_variant_n_children(platform_data) > bus_limits::platform_data_entries) return launch;
    launch.startup_id = launch_id(platform_data, "desktop-startup-id");
    launch.activation_token = launch_id(platform_data, "activation-token");
    return launch;
}

// The result is a floating reference, taken over by the g_variant_new call in claim(). Empty ids
// are left out rather than sent as empty strings.
GVariant* platform_data_of(const LaunchIds& launch) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&builder, "{sv}", report_undone_key, g_variant_new_boolean(TRUE));
    if (!launch.startup_id.empty()) {
        g_variant_builder_add(&builder, "{sv}", "desktop-startup-id",
                              g_variant_new_string(launch.startup_id.c_str()));
    }
    if (!launch.activation_token.empty()) {
        g_variant_builder_add(&builder, "{sv}", "activation-token",
                              g_variant_new_string(launch.activation_token.c_str()));
    }
    return g_variant_builder_end(&builder);
}

}  // namespace

// The app id a.b-c gives /a/b_c: dots become slashes, and a hyphen, which an object path cannot
// hold, becomes an underscore.
std::string ApplicationExport::object_path_of(std::string_view app_id) {
    std::string path = "/";
    for (char c : app_id) path += c == '.' ? '/' : c == '-' ? '_' : c;
    return path;
}

ApplicationExport::ApplicationExport(GDBusConnection* connection, std::string app_id, std::string activate_action,
                                     Handler handler)
    : connection_(ref_object(connection)),
      app_id_(std::move(app_id)),
      activate_action_(std::move(activate_action)),
      handler_(std::move(handler)),
      object_(quillbox_freedesktop_application_skeleton_new()) {}

ApplicationExport::~ApplicationExport() {
    // A copy that never became the owner has nothing to give back.
    if (owns_name_) {
        // Free the name at once, so that a start right after this one is not taken for a second copy.
        (void)call_bus_daemon(connection_.get(), "ReleaseName", g_variant_new("(s)", app_id_.c_str()));
        // Waits until the queued messages are written, since the process can end right after this.
        g_dbus_connection_flush_sync(connection_.get(), nullptr, nullptr);
    }
}

std::expected<ApplicationExport::Claimed, std::string> ApplicationExport::claim(GDBusConnection* connection,
                                                                              std::string_view app_id,
                                                                              std::string_view activate_action,
                                                                              const LaunchIds& own, Handler handler) {
    using Role = platform::InstanceClaim::Role;
    // No bus means no way to tell copies apart; the default claim has the role first and nothing
    // is exported.
    if (connection == nullptr) return Claimed{};
    std::unique_ptr<ApplicationExport> self(
        new ApplicationExport(connection, std::string(app_id), std::string(activate_action), std::move(handler)));
    const std::string path = object_path_of(app_id);

    // The object is there before the name is, so no call to the name can find it missing.
    auto& object = self->object_;
    // The callbacks get the bare pointer, so the object must keep its address for as long as they
    // are connected; moving the unique_ptr does not change it.
    object.on("handle-activate", G_CALLBACK(&ApplicationExport::on_activate), self.get());
    object.on("handle-activate-action", G_CALLBACK(&ApplicationExport::on_activate_action), self.get());
    object.on("handle-open", G_CALLBACK(&ApplicationExport::on_open), self.get());
    if (auto exported = object.export_at(connection, path.c_str(), "la aplicación en D-Bus"); !exported) {
        return std::unexpected(exported.error());
    }

    const auto reply = call_bus_daemon(connection, "RequestName",
                                       g_variant_new("(su)", self->app_id_.c_str(), do_not_queue), G_VARIANT_TYPE("(u)"));
    // A bus that refuses the name (a policy, a broken bus) is no reason not to start.
    if (!reply) return Claimed{};
    guint32 outcome = 0;
    g_variant_get(reply->get(), "(u)", &outcome);
    if (outcome == primary_owner) {
        self->owns_name_ = true;
        // The caller must keep this object: destroying it gives the name back.
        return Claimed{{}, std::move(self)};
    }

    // Another copy runs: it shows itself, with our startup id so the desktop's launch feedback
    // ends and focus-stealing prevention lets its window come forward.
    GVariant* parameters = g_variant_new("(s@av@a{sv})", self->activate_action_.c_str(),
                                         g_variant_new_array(G_VARIANT_TYPE_VARIANT, nullptr, 0),
                                         platform_data_of(own));
    // The timeout -1 is GDBus's default. Without auto-start, a copy that has just quit is not
    // launched again by this call; the call fails and ends as silent.
    const auto answer = call_sync(connection, {self->app_id_.c_str(), path.c_str(), interface_name, "ActivateAction",
                                               parameters, nullptr, -1, G_DBUS_CALL_FLAGS_NO_AUTO_START});
    if (answer) return Claimed{{Role::answered, true, ""}, nullptr};
    // Null when the error did not come from the other side, such as a local timeout; that case
    // falls through to silent.
    const GFreePtr<gchar> remote(g_dbus_error_get_remote_error(answer.error().get()));
    if (remote && std::string_view(remote.get()) == undone_error) return Claimed{{Role::answered, false, ""}, nullptr};
    return Claimed{{Role::silent, false, error_text(answer)}, nullptr};
}

// TRUE tells GDBus that the call is handled, so each path has to answer the invocation exactly
// once.
gboolean ApplicationExport::on_activate(QuillboxFreedesktopApplication*, GDBusMethodInvocation* invocation,
                                        GVariant* platform_data, gpointer data) {
    auto* self = static_cast<ApplicationExport*>(data);
    self->activate(self->activate_action_, platform_data, invocation);
    return TRUE;
}

gboolean ApplicationExport::on_activate_action(QuillboxFreedesktopApplication*, GDBusMethodInvocation* invocation,
                                               GVariant* name, GVariant* parameter, GVariant* platform_data,
                                               gpointer self) {
    const std::string_view action = text_of(name);
    // Not echoed when it is no name of ours: the answer would be as large.
    if (action.size() > bus_limits::name_bytes) {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                              "Quillbox no tiene ninguna acción de ese nombre");
        return TRUE;
    }
    // The interface passes the parameter as an array of variants, so an action without one arrives
    // with zero children.
    if (g_variant_n_children(parameter) != 0) {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                              "la acción %.*s no lleva parámetro", static_cast<int>(action.size()),
                                              action.data());
        return TRUE;
    }
    static_cast<ApplicationExport*>(self)->activate(action, platform_data, invocation);
    return TRUE;
}

gboolean ApplicationExport::on_open(QuillboxFreedesktopApplication*, GDBusMethodInvocation* invocation, GVariant*,
                                    GVariant*, gpointer) {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_NOT_SUPPORTED,
                                          "Quillbox no abre archivos");
    return TRUE;
}

void ApplicationExport::activate(std::string_view action, GVariant* platform_data,
                                 GDBusMethodInvocation* invocation) {
    // Two levels: an empty result means no action has that name, and a false inside means the
    // action exists but could not do its work.
    const auto done = handler_(action, launch_from(platform_data));
    if (!done) {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                              "Quillbox no tiene la acción %.*s", static_cast<int>(action.size()),
                                              action.data());
        return;
    }
    gboolean report_undone = FALSE;
    // The lookup is false when the key is absent or not a boolean. The desktop's own callers then
    // get the plain reply below, even though the action was not done.
    if (!*done && g_variant_lookup(platform_data, report_undone_key, "b", &report_undone) && report_undone) {
        g_dbus_method_invocation_return_dbus_error(invocation, undone_error, "su ventana ya no existe");
        return;
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

}  // namespace quillbox::gtk
