#pragma once
// Keeps the sandboxed pages audible to a screen reader that starts after Quillbox.
//
// In WebKit's sandbox the web process reaches the accessibility bus through xdg-dbus-proxy, which
// (up to 0.1.5, Debian 12 has 0.1.4) passes a broadcast only from a name the client may talk to;
// WebKit may only call the registry, so the registry's EventListenerRegistered never arrives. The
// web process learns the listeners once, as it starts, and sends only the events someone listens
// to: a screen reader that registers later hears nothing from the pages. Quillbox therefore
// listens itself, to every kind of event, before the first web process starts; the web process
// then sends its events, which reach any listener on the bus, however late it came.
#include <optional>
#include <string>

#include <gio/gio.h>

#include "platform/gtk/glib_ptr.hpp"

namespace quillbox::gtk {

class PageListener {
public:
    // Registers on the accessibility bus the session names; nothing when there is none or it
    // does not answer (then there is nothing to be heard on either).
    static std::optional<PageListener> start(GDBusConnection* session_bus);

    // The event kinds registered, as a screen reader names them.
    static constexpr const char* kinds[] = {"object:", "window:", "focus:", "document:"};

private:
    explicit PageListener(GObjectPtr<GDBusConnection> bus) : bus_(std::move(bus)) {}
    // The registry forgets a listener whose connection closes: this one stays open.
    GObjectPtr<GDBusConnection> bus_;
};

// The accessibility bus's address, as GTK's bridge and WebKit find it; nothing when none is named.
std::optional<std::string> accessibility_bus_address(GDBusConnection* session_bus);

}  // namespace quillbox::gtk
