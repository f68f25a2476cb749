#pragma once
// The tray menu served over com.canonical.dbusmenu, so StatusNotifier hosts draw it themselves.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <gio/gio.h>

namespace quillbox::gtk {

class DbusMenuExport {
public:
    // Called with the chosen entry's id and the host's timestamp (0 when it sent none).
    using Chosen = std::function<void(std::string_view id, std::uint32_t timestamp)>;

    static std::expected<std::unique_ptr<DbusMenuExport>, std::string> create(GDBusConnection* connection,
                                                                              const char* object_path,
                                                                              Chosen chosen);
    ~DbusMenuExport();
    DbusMenuExport(const DbusMenuExport&) = delete;
    DbusMenuExport& operator=(const DbusMenuExport&) = delete;

private:
    DbusMenuExport(GDBusConnection* connection, Chosen chosen);
    static void on_method_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                               GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
    static GVariant* on_get_property(GDBusConnection*, const char*, const char*, const char*,
                                     const char* property, GError**, gpointer self);
    void method_call(const char* method, GVariant* parameters, GDBusMethodInvocation* invocation);

    GDBusConnection* connection_;
    Chosen chosen_;
    std::string object_path_;
    guint registration_ = 0;
};

}  // namespace quillbox::gtk
