#include "platform/gtk/page_accessibility.hpp"

#include "platform/gtk/bus.hpp"

namespace quillbox::gtk {
namespace {

// Start-up waits for these answers; the bus launcher and the registry answer in milliseconds.
constexpr int answer_timeout_ms = 1000;

}  // namespace

std::optional<std::string> accessibility_bus_address(GDBusConnection* session_bus) {
    // WebKit takes this one ahead of its own search, GTK's bridge the next.
    for (const char* variable : {"WEBKIT_A11Y_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS"}) {
        const char* named = g_getenv(variable);
        if (named != nullptr && *named != '\0') return std::string(named);
        if (named != nullptr) return std::nullopt;  // set empty: no bus
    }
    const auto reply = call_sync(session_bus, {"org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
                                               G_VARIANT_TYPE("(s)"), answer_timeout_ms});
    if (!reply) return std::nullopt;
    const char* address = nullptr;
    g_variant_get(reply->get(), "(&s)", &address);
    if (address == nullptr || *address == '\0') return std::nullopt;
    return std::string(address);
}

std::optional<PageListener> PageListener::start(GDBusConnection* session_bus) {
    const auto address = accessibility_bus_address(session_bus);
    if (!address) return std::nullopt;
    GError* error = nullptr;
    GObjectPtr<GDBusConnection> bus(g_dbus_connection_new_for_address_sync(
        address->c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error));
    const GErrorPtr ignored(error);
    if (!bus) return std::nullopt;
    for (const char* kind : kinds) {
        // The one-argument form, which every registry takes.
        const auto registered =
            call_sync(bus.get(), {"org.a11y.atspi.Registry", "/org/a11y/atspi/registry", "org.a11y.atspi.Registry",
                                  "RegisterEvent", g_variant_new("(s)", kind), nullptr, answer_timeout_ms});
        if (!registered) return std::nullopt;
    }
    return PageListener(std::move(bus));
}

}  // namespace quillbox::gtk
