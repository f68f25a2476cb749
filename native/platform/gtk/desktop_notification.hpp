#pragma once
// One message through the freedesktop notification service on the session bus.
#include <string_view>

#include <gio/gio.h>

namespace quillbox::gtk {

// Sends `body` under `summary` and waits for the service to take it, two seconds at most. A
// session without the service (or without a bus) shows nothing, and nothing is reported: the
// caller has already said the same on standard error.
void send_desktop_notification(GDBusConnection* bus, std::string_view summary, std::string_view body);

}  // namespace quillbox::gtk
