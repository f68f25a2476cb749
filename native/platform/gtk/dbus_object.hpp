#pragma once
// One D-Bus object exported on a connection, declared by its introspection XML (a node with one
// interface) and a table from each method and property name to its handler. Unregistered when
// destroyed.
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <gio/gio.h>

#include "platform/gtk/glib_ptr.hpp"

namespace quillbox::gtk {

// One argument of a call, taken as it is. (g_variant_get with "&s" on the whole call would first
// copy all of it into one block, whatever its size, on the thread that handles the call.)
GVariantPtr call_argument(GVariant* parameters, gsize index);
// A string value's text, with the length it has (no scan for the end).
std::string_view text_of(GVariant* string_value);

class DbusObject {
public:
    // Answers the invocation itself, with a value or an error. GDBus has already checked the
    // parameters against the signature in the XML.
    using Method = std::function<void(GVariant* parameters, GDBusMethodInvocation* invocation)>;
    // The property's current value (a new, possibly floating variant).
    using Property = std::function<GVariant*()>;
    using Methods = std::map<std::string, Method, std::less<>>;
    using Properties = std::map<std::string, Property, std::less<>>;

    // Fails, naming `what` ("el menú de la bandeja"), when the XML does not parse or the path is
    // already taken on this connection.
    static std::expected<std::unique_ptr<DbusObject>, std::string> export_object(
        GDBusConnection* connection, std::string_view object_path, std::string_view interface_xml,
        std::string_view what, Methods methods, Properties properties = {});
    ~DbusObject();
    DbusObject(const DbusObject&) = delete;
    DbusObject& operator=(const DbusObject&) = delete;

    GDBusConnection* connection() const { return connection_.get(); }
    const std::string& object_path() const { return object_path_; }
    const std::string& interface_name() const { return interface_name_; }

    // Emits one of the interface's signals from this object to every listener.
    void emit_signal(const char* name, GVariant* parameters) const;

private:
    DbusObject(GDBusConnection* connection, std::string_view object_path, Methods methods, Properties properties);
    static void on_method_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                               GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
    static GVariant* on_get_property(GDBusConnection*, const char*, const char*, const char*, const char* property,
                                     GError** error, gpointer self);

    GObjectPtr<GDBusConnection> connection_;
    std::string object_path_;
    std::string interface_name_;
    Methods methods_;
    Properties properties_;
    guint registration_ = 0;
};

}  // namespace quillbox::gtk
