#include "platform/gtk/desktop_notification.hpp"

#include <string>

#include "config/identity.hpp"
#include "platform/gtk/bus.hpp"

namespace quillbox::gtk {
namespace {

// A desktop that starts its notification service on demand does so within this.
constexpr int notify_timeout_ms = 2000;

}  // namespace

void send_desktop_notification(GDBusConnection* bus, std::string_view summary, std::string_view body) {
    if (bus == nullptr) return;
    const std::string app_name(config::product_name);
    const std::string app_id(config::identifier);
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE_VARDICT);
    // The desktop finds Quillbox's name and icon by its menu entry.
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(app_id.c_str()));
    const std::string summary_text(summary);
    const std::string body_text(body);
    // Nothing is told when the desktop has no notifications, or does not take this one.
    (void)call_sync(bus, {"org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                          "org.freedesktop.Notifications", "Notify",
                          g_variant_new("(susssasa{sv}i)", app_name.c_str(), 0u, app_id.c_str(), summary_text.c_str(),
                                        body_text.c_str(), nullptr, &hints, -1),
                          G_VARIANT_TYPE("(u)"), notify_timeout_ms});
}

}  // namespace quillbox::gtk
