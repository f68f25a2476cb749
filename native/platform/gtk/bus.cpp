/*
 * Turns GIO's blocking D-Bus calls into owned results: a reply or a GError, each freed by its
 * holder. Daemon calls go through the general call, so both treat a missing bus and failures
 * alike.
 */
#include "platform/gtk/bus.hpp"

namespace quillbox::gtk {

SessionBus SessionBus::open() {
    GError* error = nullptr;
    SessionBus bus;
    bus.connection.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    if (!bus.connection) bus.failure = take_error(error);
    return bus;
}

CallResult call_sync(GDBusConnection* bus, const BusCall& call) {
    if (bus == nullptr) {
        // Consumes the floating tuple just as a real call would, so callers can build parameters
        // without checking the bus first.
        if (call.parameters != nullptr) g_variant_unref(g_variant_ref_sink(call.parameters));
        return std::unexpected(GErrorPtr(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_CONNECTED,
                                                             "no hay bus de sesión")));
    }
    GError* error = nullptr;
    GVariantPtr reply(g_dbus_connection_call_sync(bus, call.destination, call.path, call.interface, call.method,
                                                  call.parameters, call.reply_type, call.flags, call.timeout_ms,
                                                  nullptr, &error));
    if (!reply) {
        // Keeps the error non-null, since error_text dereferences it unchecked.
        if (error == nullptr) error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "error desconocido");
        return std::unexpected(GErrorPtr(error));
    }
    return reply;
}

CallResult call_bus_daemon(GDBusConnection* bus, const char* method, GVariant* parameters,
                           const GVariantType* reply_type, int timeout_ms) {
    return call_sync(bus, {"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method, parameters,
                           reply_type, timeout_ms});
}

// The index must be below the tuple's child count; the child comes back as a strong reference,
// which the pointer releases.
GVariantPtr call_argument(GVariant* parameters, gsize index) {
    return GVariantPtr(g_variant_get_child_value(parameters, index));
}

// The view borrows the variant's memory, so the variant must outlive it.
std::string_view text_of(GVariant* string_value) {
    gsize length = 0;
    const char* text = g_variant_get_string(string_value, &length);
    return {text, length};
}

}  // namespace quillbox::gtk
