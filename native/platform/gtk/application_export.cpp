#include "platform/gtk/application_export.hpp"

#include <utility>

namespace quillbox::gtk {
namespace {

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

constexpr const char* interface_name = "org.freedesktop.Application";
constexpr guint32 do_not_queue = 4;
constexpr guint32 primary_owner = 1;

std::string take_message(GError* error) {
    std::string message = error != nullptr ? error->message : "error desconocido";
    if (error != nullptr) g_error_free(error);
    return message;
}

Activation activation_from(GVariant* platform_data) {
    Activation activation;
    const char* text = nullptr;
    if (g_variant_lookup(platform_data, "desktop-startup-id", "&s", &text)) activation.startup_id = text;
    if (g_variant_lookup(platform_data, "activation-token", "&s", &text)) activation.activation_token = text;
    return activation;
}

GVariant* platform_data_of(const Activation& activation) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    if (!activation.startup_id.empty()) {
        g_variant_builder_add(&builder, "{sv}", "desktop-startup-id",
                              g_variant_new_string(activation.startup_id.c_str()));
    }
    if (!activation.activation_token.empty()) {
        g_variant_builder_add(&builder, "{sv}", "activation-token",
                              g_variant_new_string(activation.activation_token.c_str()));
    }
    return g_variant_builder_end(&builder);
}

}  // namespace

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
    if (registration_ != 0) g_dbus_connection_unregister_object(connection_, registration_);
    if (owns_name_) {
        // Free the name at once, so that a start right after this one is not taken for a second copy.
        GVariant* reply = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "ReleaseName",
                                                      g_variant_new("(s)", app_id_.c_str()), nullptr,
                                                      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (reply != nullptr) g_variant_unref(reply);
        g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
    }
    g_object_unref(connection_);
}

std::expected<std::unique_ptr<ApplicationExport>, std::string> ApplicationExport::claim(
    std::string_view app_id, std::string_view activate_action, const Activation& own, Handler handler) {
    GError* error = nullptr;
    GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (connection == nullptr) {
        g_error_free(error);
        return nullptr;
    }
    std::unique_ptr<ApplicationExport> self(
        new ApplicationExport(connection, std::string(app_id), std::string(activate_action), std::move(handler)));
    const std::string path = object_path_of(app_id);

    // The object is there before the name is, so no call to the name can find it missing.
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(interface_xml, &error);
    if (node == nullptr) return std::unexpected("no se pudo describir la aplicación en D-Bus: " + take_message(error));
    static const GDBusInterfaceVTable vtable = {&ApplicationExport::on_method_call, nullptr, nullptr, {}};
    self->registration_ =
        g_dbus_connection_register_object(connection, path.c_str(), node->interfaces[0], &vtable, self.get(), nullptr,
                                          &error);
    g_dbus_node_info_unref(node);
    if (self->registration_ == 0) {
        return std::unexpected("no se pudo publicar la aplicación en D-Bus: " + take_message(error));
    }

    GVariant* reply = g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", self->app_id_.c_str(), do_not_queue), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
        -1, nullptr, &error);
    if (reply == nullptr) {
        // A bus that refuses the name (a policy, a broken bus) is no reason not to start.
        g_error_free(error);
        return nullptr;
    }
    guint32 outcome = 0;
    g_variant_get(reply, "(u)", &outcome);
    g_variant_unref(reply);
    if (outcome == primary_owner) {
        self->owns_name_ = true;
        return self;
    }

    // Another copy runs: it shows itself, with our startup id so the desktop's launch feedback
    // ends and focus-stealing prevention lets its window come forward.
    GVariant* parameters = g_variant_new("(s@av@a{sv})", self->activate_action_.c_str(),
                                         g_variant_new_array(G_VARIANT_TYPE_VARIANT, nullptr, 0),
                                         platform_data_of(own));
    reply = g_dbus_connection_call_sync(connection, self->app_id_.c_str(), path.c_str(), interface_name,
                                        "ActivateAction", parameters, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1,
                                        nullptr, &error);
    if (reply == nullptr) {
        return std::unexpected("Quillbox ya está en marcha en esta sesión, pero no respondió: " + take_message(error));
    }
    g_variant_unref(reply);
    return std::unexpected(std::string("Quillbox ya está en marcha en esta sesión; se muestra su gestor"));
}

void ApplicationExport::on_method_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                                       GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
    static_cast<ApplicationExport*>(self)->method_call(method, parameters, invocation);
}

void ApplicationExport::method_call(const char* method, GVariant* parameters, GDBusMethodInvocation* invocation) {
    const std::string_view name = method;
    if (name == "Activate") {
        GVariant* platform_data = g_variant_get_child_value(parameters, 0);
        activate(activate_action_, platform_data, invocation);
        g_variant_unref(platform_data);
    } else if (name == "ActivateAction") {
        const char* action = nullptr;
        GVariant* parameter = nullptr;
        GVariant* platform_data = nullptr;
        g_variant_get(parameters, "(&s@av@a{sv})", &action, &parameter, &platform_data);
        if (g_variant_n_children(parameter) != 0) {
            g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                                  "la acción %s no lleva parámetro", action);
        } else {
            activate(action, platform_data, invocation);
        }
        g_variant_unref(parameter);
        g_variant_unref(platform_data);
    } else {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_NOT_SUPPORTED,
                                              "Quillbox no abre archivos");
    }
}

void ApplicationExport::activate(std::string_view action, GVariant* platform_data,
                                 GDBusMethodInvocation* invocation) {
    if (!handler_(action, activation_from(platform_data))) {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                              "Quillbox no tiene la acción %.*s", static_cast<int>(action.size()),
                                              action.data());
        return;
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

}  // namespace quillbox::gtk
