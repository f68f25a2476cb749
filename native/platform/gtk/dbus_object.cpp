/*
 * Publishes an object on a D-Bus connection and routes what GDBus receives for it to handlers
 * looked up by name. export_object parses the XML, registers the first interface and hands GDBus
 * the object's address, which the two static callbacks turn back into the object to search its
 * tables. Signals go out under the path and interface name stored at export. Destruction ends the
 * registration, so the owner must keep the object for as long as it should answer.
 */
#include "platform/gtk/dbus_object.hpp"

namespace quillbox::gtk {

// Returns a strong reference of its own, so the argument can outlive the call's tuple. The index
// must be within the tuple.
GVariantPtr call_argument(GVariant* parameters, gsize index) {
    return GVariantPtr(g_variant_get_child_value(parameters, index));
}

// The view borrows the variant's memory and is valid only while that variant lives.
std::string_view text_of(GVariant* string_value) {
    gsize length = 0;
    const char* text = g_variant_get_string(string_value, &length);
    return {text, length};
}

DbusObject::DbusObject(GDBusConnection* connection, std::string_view object_path, Methods methods,
                       Properties properties)
    : connection_(ref_object(connection)),
      object_path_(object_path),
      methods_(std::move(methods)),
      properties_(std::move(properties)) {}

DbusObject::~DbusObject() {
    // Runs before the members go, so the connection and the tables still exist here. Zero means
    // that export failed before registering anything.
    if (registration_ != 0) g_dbus_connection_unregister_object(connection_.get(), registration_);
}

std::expected<std::unique_ptr<DbusObject>, std::string> DbusObject::export_object(
    GDBusConnection* connection, std::string_view object_path, std::string_view interface_xml, std::string_view what,
    Methods methods, Properties properties) {
    // On the heap before registering: GDBus keeps this address, which stays the same when the
    // unique_ptr is moved to the caller.
    std::unique_ptr<DbusObject> object(new DbusObject(connection, object_path, std::move(methods),
                                                      std::move(properties)));
    GError* error = nullptr;
    const GDBusNodeInfoPtr node(g_dbus_node_info_new_for_xml(std::string(interface_xml).c_str(), &error));
    if (!node) return std::unexpected("no se pudo describir " + std::string(what) + ": " + take_error(error));
    // XML such as an empty node element parses without error yet holds no interface.
    if (node->interfaces == nullptr || node->interfaces[0] == nullptr) {
        return std::unexpected("no se pudo describir " + std::string(what) + ": no hay interfaz");
    }
    GDBusInterfaceInfo* interface = node->interfaces[0];
    // Copied, because the parsed node is released on return while emit_signal needs the name
    // later.
    object->interface_name_ = interface->name;
    static const GDBusInterfaceVTable vtable = {&DbusObject::on_method_call, &DbusObject::on_get_property, nullptr, {}};
    // The registration keeps its own reference to the interface information.
    object->registration_ = g_dbus_connection_register_object(connection, object->object_path_.c_str(), interface,
                                                              &vtable, object.get(), nullptr, &error);
    if (object->registration_ == 0) {
        return std::unexpected("no se pudo publicar " + std::string(what) + ": " + take_error(error));
    }
    return object;
}

void DbusObject::emit_signal(const char* name, GVariant* parameters) const {
    // The last null discards any error, so the caller does not learn of a failed emission.
    g_dbus_connection_emit_signal(connection_.get(), nullptr, object_path_.c_str(), interface_name_.c_str(), name,
                                  parameters, nullptr);
}

void DbusObject::on_method_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                                GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
    const auto& methods = static_cast<DbusObject*>(self)->methods_;
    if (const auto found = methods.find(std::string_view(method)); found != methods.end()) {
        found->second(parameters, invocation);
        return;
    }
    // Reached when the XML declares a method that has no entry in the table; the caller gets an
    // error instead of waiting for its timeout.
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                          "método desconocido: %s", method);
}

GVariant* DbusObject::on_get_property(GDBusConnection*, const char*, const char*, const char*, const char* property,
                                      GError** error, gpointer self) {
    const auto& properties = static_cast<DbusObject*>(self)->properties_;
    if (const auto found = properties.find(std::string_view(property)); found != properties.end()) {
        return found->second();
    }
    // GDBus requires the error to be set whenever null is returned.
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "propiedad desconocida: %s", property);
    return nullptr;
}

}  // namespace quillbox::gtk
