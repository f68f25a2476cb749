#pragma once
// The tray menu served over com.canonical.dbusmenu, so StatusNotifier hosts draw it themselves.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gio/gio.h>

#include "platform/backend.hpp"
#include "platform/gtk/dbus_object.hpp"

namespace quillbox::gtk {

class DbusMenuExport {
public:
    // Called with the chosen entry's id and the host's timestamp (0 when it sent none).
    using Chosen = std::function<void(std::string_view id, std::uint32_t timestamp)>;

    static std::expected<std::unique_ptr<DbusMenuExport>, std::string> create(
        GDBusConnection* connection, const char* object_path, std::vector<platform::TrayEntry> entries, Chosen chosen);
    ~DbusMenuExport();
    DbusMenuExport(const DbusMenuExport&) = delete;
    DbusMenuExport& operator=(const DbusMenuExport&) = delete;

private:
    DbusMenuExport(std::vector<platform::TrayEntry> entries, Chosen chosen);
    // The two methods that choose an entry; the others only read the fixed menu.
    void event(GVariant* parameters, GDBusMethodInvocation* invocation);
    void event_group(GVariant* parameters, GDBusMethodInvocation* invocation);

    std::vector<platform::TrayEntry> entries_;
    Chosen chosen_;
    std::unique_ptr<DbusObject> object_;
};

}  // namespace quillbox::gtk
