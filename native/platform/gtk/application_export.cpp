/*
 * Makes one process per session the owner of a D-Bus name and lets the desktop, or a second start,
 * run actions in it. claim() exports the object first and then requests the name; the winner gets
 * the export back, and a later start sends the owner an ActivateAction call with its launch ids
 * and turns the answer into a role. Incoming calls go through the callbacks from methods() to
 * activate(), which runs handler_ and answers the caller. The sending and receiving sides share
 * the object path, the platform data keys and one error name, so these must change together.
 */
#include "platform/gtk/application_export.hpp"

#include <utility>

#include "platform/gtk/bus_limits.hpp"

namespace quillbox::gtk {
namespace {

// The callbacks in methods() read these arguments by position, and claim() builds its
// ActivateAction tuple in the same order, so a change to a signature here has to be made in both.
constexpr const char* interface_xml = R"xml(<node>
  <interface name="org.freedesktop.Application">
    <method name="Activate">
      <arg type="a{sv}" name="platform_data" direction="in"/>
    </method>
    <method name="Open">
      <arg type="as" name="uris" direction="in"/>
      <arg type="a{sv}" name="platform_data" direction="in"/>
    </method>
    <method name="ActivateAction">
      <arg type="s" name="action_name" direction="in"/>
      <arg type="av" name="parameter" direction="in"/>
      <arg type="a{sv}" name="platform_data" direction="in"/>
    </method>
  </interface>
</node>)xml";

// With this flag a taken name is answered at once. Without it the bus would queue this process,
// which could become the owner later without noticing.
constexpr guint32 do_not_queue = 4;
constexpr guint32 primary_owner = 1;

// A second start asks to hear when the action could not be done (its window is gone); the
// desktop's own callers get the plain answer they always had.
constexpr const char* report_undone_key = "quillbox-report-undone";
// claim() compares this text with the error name the running copy sends. If the two differ, an
// undone action is reported as silent instead of answered.
constexpr const char* undone_error = "com.harrowlake.quillbox.Error.NotDone";

// An id of the wrong form or size is dropped, and the launch goes on without it.
std::string launch_id(GVariant* platform_data, const char* key) {
    // The lookup gives null both for a missing key and for a value that is not a string, so either
    // case becomes an empty id.
    const GVariantPtr value(g_variant_lookup_value(platform_data, key, G_VARIANT_TYPE_STRING));
    if (!value) return {};
    // The view points into value's memory, so the id is copied into a string before value is
    // released.
    const std::string_view id = text_of(value.get());
    return bus_limits::usable_launch_id(id) ? std::string(id) : std::string();
}

// Too many entries cost the caller only its launch ids: the empty result still goes to the handler
// and the action runs.
LaunchIds launch_from(GVariant* platform_data) {
    LaunchIds launch;
    if (g_variant_n_children(platform_data) > bus_limits::platform_data_entries) return launch;
    launch.startup_id = launch_id(platform_data, "desktop-startup-id");
    launch.activation_token = launch_id(platform_data, "activation-token");
    return launch;
}

// Writes the same two keys that launch_from() reads, leaving out empty ids; with only a startup id
// the dictionary has two entries. The result is a floating reference, which g_variant_new in
// claim() takes over.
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

// An object path allows neither dots nor hyphens within its elements: "org.example.my-app" becomes
// "/org/example/my_app".
std::string ApplicationExport::object_path_of(std::string_view app_id) {
    std::string path = "/";
    for (char c : app_id) path += c == '.' ? '/' : c == '-' ? '_' : c;
    return path;
}

ApplicationExport::ApplicationExport(GDBusConnection* connection, std::string app_id, std::string activate_action,
                                     Handler handler)
    : connection_(connection),
      app_id_(std::move(app_id)),
      activate_action_(std::move(activate_action)),
      handler_(std::move(handler)) {}

ApplicationExport::~ApplicationExport() {
    // The object's callbacks capture this and use handler_, so it goes first, while the members
    // they need still exist.
    object_.reset();
    if (owns_name_) {
        // Free the name at once, so that a start right after this one is not taken for a second copy.
        const GVariantPtr reply(g_dbus_connection_call_sync(
            connection_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
            g_variant_new("(s)", app_id_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));
        g_dbus_connection_flush_sync(connection_.get(), nullptr, nullptr);
    }
}

// An unexpected result comes only from a failed export. No session bus, or a refused name request,
// gives the default claim with no export, so the caller must accept a first role with a null
// pointer.
std::expected<ApplicationExport::Claimed, std::string> ApplicationExport::claim(std::string_view app_id,
                                                                              std::string_view activate_action,
                                                                              const LaunchIds& own, Handler handler) {
    using Role = platform::InstanceClaim::Role;
    // GLib wants this null at the start of each call that takes it. That holds because every
    // branch that finds it set returns.
    GError* error = nullptr;
    GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (connection == nullptr) {
        take_error(error);
        return Claimed{};
    }
    // The callbacks keep the raw address of this object. It lives on the heap, so the address
    // stays the same when the pointer moves into Claimed.
    std::unique_ptr<ApplicationExport> self(
        new ApplicationExport(connection, std::string(app_id), std::string(activate_action), std::move(handler)));
    const std::string path = object_path_of(app_id);

    // The object is there before the name is, so no call to the name can find it missing.
    auto object = DbusObject::export_object(connection, path, interface_xml, "la aplicación en D-Bus", self->methods());
    if (!object) return std::unexpected(object.error());
    self->object_ = std::move(*object);

    const GVariantPtr reply(g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", self->app_id_.c_str(), do_not_queue), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
        -1, nullptr, &error));
    if (!reply) {
        // A bus that refuses the name (a policy, a broken bus) is no reason not to start.
        take_error(error);
        return Claimed{};
    }
    guint32 outcome = 0;
    g_variant_get(reply.get(), "(u)", &outcome);
    if (outcome == primary_owner) {
        // Set only once the bus has granted the name, so a start that lost the claim never asks
        // for its release in the destructor.
        self->owns_name_ = true;
        return Claimed{{}, std::move(self)};
    }

    // Another copy runs: it shows itself, with our startup id so the desktop's launch feedback
    // ends and focus-stealing prevention lets its window come forward.
    GVariant* parameters = g_variant_new("(s@av@a{sv})", self->activate_action_.c_str(),
                                         g_variant_new_array(G_VARIANT_TYPE_VARIANT, nullptr, 0),
                                         platform_data_of(own));
    // If the owner quits in between, the bus must not launch a new copy to answer, hence no auto
    // start. The -1 is GDBus's default timeout, so a hung copy ends as silent instead of blocking
    // this start for ever.
    const GVariantPtr answer(g_dbus_connection_call_sync(connection, self->app_id_.c_str(), path.c_str(),
                                                         self->object_->interface_name().c_str(), "ActivateAction",
                                                         parameters, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1,
                                                         nullptr, &error));
    if (answer) return Claimed{{Role::answered, true, ""}, nullptr};
    const GFreePtr<gchar> remote(g_dbus_error_get_remote_error(error));
    if (remote && std::string_view(remote.get()) == undone_error) {
        take_error(error);
        return Claimed{{Role::answered, false, ""}, nullptr};
    }
    return Claimed{{Role::silent, false, take_error(error)}, nullptr};
}

// Each callback has to answer its invocation exactly once on every path, or the caller waits until
// its timeout.
DbusObject::Methods ApplicationExport::methods() {
    return {
        {"Activate",
         [this](GVariant* parameters, GDBusMethodInvocation* invocation) {
             const GVariantPtr platform_data(g_variant_get_child_value(parameters, 0));
             activate(activate_action_, platform_data.get(), invocation);
         }},
        {"ActivateAction",
         [this](GVariant* parameters, GDBusMethodInvocation* invocation) {
             const GVariantPtr name(call_argument(parameters, 0));
             const GVariantPtr parameter(call_argument(parameters, 1));
             const GVariantPtr platform_data(call_argument(parameters, 2));
             // A view into name, which stays alive until the callback returns and so outlasts the
             // call to activate().
             const std::string_view action = text_of(name.get());
             // Not echoed when it is no name of ours: the answer would be as large.
             if (action.size() > bus_limits::name_bytes) {
                 g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                                       "Quillbox no tiene ninguna acción de ese nombre");
                 return;
             }
             // The parameter is an array that is empty when there is none, which is what claim()
             // sends. This comes after the length check because its error repeats the action's
             // name.
             if (g_variant_n_children(parameter.get()) != 0) {
                 g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                                       "la acción %.*s no lleva parámetro",
                                                       static_cast<int>(action.size()), action.data());
                 return;
             }
             activate(action, platform_data.get(), invocation);
         }},
        {"Open",
         [](GVariant*, GDBusMethodInvocation* invocation) {
             g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_NOT_SUPPORTED,
                                                   "Quillbox no abre archivos");
         }},
    };
}

// The handler's result has two levels: no value means the action is unknown, false means it is
// known but could not be done. Only a caller that set the report key learns of the second; others
// get a normal reply.
void ApplicationExport::activate(std::string_view action, GVariant* platform_data,
                                 GDBusMethodInvocation* invocation) {
    const auto done = handler_(action, launch_from(platform_data));
    if (!done) {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                              "Quillbox no tiene la acción %.*s", static_cast<int>(action.size()),
                                              action.data());
        return;
    }
    // Has to be a gboolean, since the "b" format writes a whole int. It stays FALSE when the key
    // is absent or of another type.
    gboolean report_undone = FALSE;
    if (!*done && g_variant_lookup(platform_data, report_undone_key, "b", &report_undone) && report_undone) {
        g_dbus_method_invocation_return_dbus_error(invocation, undone_error, "su ventana ya no existe");
        return;
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

}  // namespace quillbox::gtk
