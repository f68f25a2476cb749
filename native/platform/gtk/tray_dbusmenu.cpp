#include "platform/gtk/tray_dbusmenu.hpp"

#include <vector>

#include "shell/tray_menu.hpp"

namespace quillbox::gtk {
namespace {

constexpr const char* interface_xml = R"xml(<node>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg type="i" name="parentId" direction="in"/>
      <arg type="i" name="recursionDepth" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="u" name="revision" direction="out"/>
      <arg type="(ia{sv}av)" name="layout" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg type="ai" name="ids" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="a(ia{sv})" name="properties" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg type="i" name="id" direction="in"/>
      <arg type="s" name="name" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <method name="Event">
      <arg type="i" name="id" direction="in"/>
      <arg type="s" name="eventId" direction="in"/>
      <arg type="v" name="data" direction="in"/>
      <arg type="u" name="timestamp" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg type="a(isvu)" name="events" direction="in"/>
      <arg type="ai" name="idErrors" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg type="i" name="id" direction="in"/>
      <arg type="b" name="needUpdate" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg type="ai" name="ids" direction="in"/>
      <arg type="ai" name="updatesNeeded" direction="out"/>
      <arg type="ai" name="idErrors" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg type="a(ia{sv})" name="updatedProps"/>
      <arg type="a(ias)" name="removedProps"/>
    </signal>
    <signal name="LayoutUpdated">
      <arg type="u" name="revision"/>
      <arg type="i" name="parent"/>
    </signal>
    <signal name="ItemActivationRequested">
      <arg type="i" name="id"/>
      <arg type="u" name="timestamp"/>
    </signal>
  </interface>
</node>)xml";

constexpr const char* interface_name = "com.canonical.dbusmenu";
// The menu never changes, so its layout has one revision for the life of the process.
constexpr guint32 layout_revision = 1;
constexpr gint32 root_id = 0;
constexpr auto entry_count = static_cast<gint32>(shell::tray_menu_entries.size());

// Menu entries are numbered from 1 in menu order; 0 is the root.
bool is_entry(gint32 id) { return id >= 1 && id <= entry_count; }
const shell::TrayMenuEntry& entry_of(gint32 id) { return shell::tray_menu_entries[static_cast<std::size_t>(id - 1)]; }
bool is_known(gint32 id) { return id == root_id || is_entry(id); }

bool wanted(const std::vector<std::string>& names, const char* name) {
    if (names.empty()) return true;
    for (const auto& n : names) {
        if (n == name) return true;
    }
    return false;
}

std::vector<std::string> read_names(GVariant* array) {
    std::vector<std::string> names;
    GVariantIter iter;
    g_variant_iter_init(&iter, array);
    const char* name = nullptr;
    while (g_variant_iter_next(&iter, "&s", &name)) names.emplace_back(name);
    return names;
}

GVariant* properties_of(gint32 id, const std::vector<std::string>& names) {
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    auto add = [&](const char* name, GVariant* value) {
        if (wanted(names, name)) {
            g_variant_builder_add(&props, "{sv}", name, value);
        } else {
            g_variant_unref(g_variant_ref_sink(value));
        }
    };
    if (id == root_id) {
        add("children-display", g_variant_new_string("submenu"));
    } else if (entry_of(id).separator) {
        add("type", g_variant_new_string("separator"));
        add("visible", g_variant_new_boolean(TRUE));
    } else {
        const auto& entry = entry_of(id);
        const std::string label(entry.text);
        add("label", g_variant_new_string(label.c_str()));
        add("enabled", g_variant_new_boolean(TRUE));
        add("visible", g_variant_new_boolean(TRUE));
    }
    return g_variant_builder_end(&props);
}

GVariant* layout_of(gint32 id, gint32 depth, const std::vector<std::string>& names) {
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    if (id == root_id && depth != 0) {
        for (gint32 child = 1; child <= entry_count; ++child) {
            g_variant_builder_add(&children, "v", layout_of(child, depth - 1, names));
        }
    }
    return g_variant_new("(i@a{sv}av)", id, properties_of(id, names), &children);
}

void return_unknown_id(GDBusMethodInvocation* invocation, gint32 id) {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                          "no hay ningún elemento de menú con id %d", id);
}

}  // namespace

DbusMenuExport::DbusMenuExport(GDBusConnection* connection, Chosen chosen)
    : connection_(G_DBUS_CONNECTION(g_object_ref(connection))), chosen_(std::move(chosen)) {}

DbusMenuExport::~DbusMenuExport() {
    if (registration_ != 0) g_dbus_connection_unregister_object(connection_, registration_);
    g_object_unref(connection_);
}

std::expected<std::unique_ptr<DbusMenuExport>, std::string> DbusMenuExport::create(GDBusConnection* connection,
                                                                                    const char* object_path,
                                                                                    Chosen chosen) {
    std::unique_ptr<DbusMenuExport> menu(new DbusMenuExport(connection, std::move(chosen)));
    menu->object_path_ = object_path;

    GError* error = nullptr;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(interface_xml, &error);
    if (node == nullptr) {
        std::string message = error->message;
        g_error_free(error);
        return std::unexpected("no se pudo describir el menú de la bandeja: " + message);
    }
    static const GDBusInterfaceVTable vtable = {&DbusMenuExport::on_method_call, &DbusMenuExport::on_get_property,
                                                nullptr, {}};
    menu->registration_ = g_dbus_connection_register_object(connection, object_path, node->interfaces[0], &vtable,
                                                            menu.get(), nullptr, &error);
    g_dbus_node_info_unref(node);
    if (menu->registration_ == 0) {
        std::string message = error->message;
        g_error_free(error);
        return std::unexpected("no se pudo publicar el menú de la bandeja: " + message);
    }
    // A host that cached the layout of an earlier export at this path must fetch it again.
    g_dbus_connection_emit_signal(connection, nullptr, object_path, interface_name, "LayoutUpdated",
                                  g_variant_new("(ui)", layout_revision, root_id), nullptr);
    return menu;
}

void DbusMenuExport::on_method_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                                    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
    static_cast<DbusMenuExport*>(self)->method_call(method, parameters, invocation);
}

GVariant* DbusMenuExport::on_get_property(GDBusConnection*, const char*, const char*, const char*,
                                          const char* property, GError** error, gpointer) {
    const std::string_view name = property;
    if (name == "Version") return g_variant_new_uint32(3);
    if (name == "TextDirection") return g_variant_new_string("ltr");
    if (name == "Status") return g_variant_new_string("normal");
    if (name == "IconThemePath") return g_variant_new_strv(nullptr, 0);
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "propiedad desconocida: %s", property);
    return nullptr;
}

void DbusMenuExport::method_call(const char* method, GVariant* parameters, GDBusMethodInvocation* invocation) {
    const std::string_view name = method;
    if (name == "GetLayout") {
        gint32 parent = 0;
        gint32 depth = 0;
        GVariant* names = nullptr;
        g_variant_get(parameters, "(ii@as)", &parent, &depth, &names);
        const auto wanted_names = read_names(names);
        g_variant_unref(names);
        if (!is_known(parent)) return return_unknown_id(invocation, parent);
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(u@(ia{sv}av))", layout_revision, layout_of(parent, depth, wanted_names)));
    } else if (name == "GetGroupProperties") {
        GVariant* ids = nullptr;
        GVariant* names = nullptr;
        g_variant_get(parameters, "(@ai@as)", &ids, &names);
        const auto wanted_names = read_names(names);
        std::vector<gint32> chosen_ids;
        GVariantIter iter;
        g_variant_iter_init(&iter, ids);
        gint32 id = 0;
        while (g_variant_iter_next(&iter, "i", &id)) chosen_ids.push_back(id);
        g_variant_unref(ids);
        g_variant_unref(names);
        // No ids means every item.
        if (chosen_ids.empty()) {
            for (gint32 each = root_id; each <= entry_count; ++each) chosen_ids.push_back(each);
        }
        GVariantBuilder result;
        g_variant_builder_init(&result, G_VARIANT_TYPE("a(ia{sv})"));
        for (gint32 each : chosen_ids) {
            if (is_known(each)) g_variant_builder_add(&result, "(i@a{sv})", each, properties_of(each, wanted_names));
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &result));
    } else if (name == "GetProperty") {
        gint32 id = 0;
        const char* property = nullptr;
        g_variant_get(parameters, "(i&s)", &id, &property);
        if (!is_known(id)) return return_unknown_id(invocation, id);
        GVariant* props = properties_of(id, {property});
        GVariant* value = g_variant_lookup_value(props, property, nullptr);
        g_variant_unref(g_variant_ref_sink(props));
        if (value == nullptr) {
            g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                                  "el elemento %d no tiene la propiedad %s", id, property);
            return;
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
        g_variant_unref(value);
    } else if (name == "Event") {
        gint32 id = 0;
        const char* event = nullptr;
        guint32 timestamp = 0;
        g_variant_get(parameters, "(i&svu)", &id, &event, nullptr, &timestamp);
        if (!is_known(id)) return return_unknown_id(invocation, id);
        const bool clicked = std::string_view(event) == "clicked" && is_entry(id) && !entry_of(id).separator;
        // Answer first: the chosen action may end the program.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        if (clicked) chosen_(entry_of(id).id, timestamp);
    } else if (name == "EventGroup") {
        GVariant* events = nullptr;
        g_variant_get(parameters, "(@a(isvu))", &events);
        struct Click {
            std::string_view id;
            guint32 timestamp;
        };
        std::vector<Click> clicks;
        GVariantBuilder errors;
        g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
        gsize count = g_variant_n_children(events);
        gsize failed = 0;
        for (gsize i = 0; i < count; ++i) {
            gint32 id = 0;
            const char* event = nullptr;
            guint32 timestamp = 0;
            g_variant_get_child(events, i, "(i&svu)", &id, &event, nullptr, &timestamp);
            if (!is_known(id)) {
                g_variant_builder_add(&errors, "i", id);
                ++failed;
            } else if (std::string_view(event) == "clicked" && is_entry(id) && !entry_of(id).separator) {
                clicks.push_back({entry_of(id).id, timestamp});
            }
        }
        g_variant_unref(events);
        if (count > 0 && failed == count) {
            g_variant_builder_clear(&errors);
            g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                                  "ningún id del grupo es un elemento de menú");
            return;
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(ai)", &errors));
        for (const auto& click : clicks) chosen_(click.id, click.timestamp);
    } else if (name == "AboutToShow") {
        gint32 id = 0;
        g_variant_get(parameters, "(i)", &id);
        if (!is_known(id)) return return_unknown_id(invocation, id);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
    } else if (name == "AboutToShowGroup") {
        GVariant* ids = nullptr;
        g_variant_get(parameters, "(@ai)", &ids);
        GVariantBuilder updates;
        GVariantBuilder errors;
        g_variant_builder_init(&updates, G_VARIANT_TYPE("ai"));
        g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
        GVariantIter iter;
        g_variant_iter_init(&iter, ids);
        gint32 id = 0;
        while (g_variant_iter_next(&iter, "i", &id)) {
            if (!is_known(id)) g_variant_builder_add(&errors, "i", id);
        }
        g_variant_unref(ids);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(aiai)", &updates, &errors));
    } else {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                              "método desconocido: %s", method);
    }
}

}  // namespace quillbox::gtk
