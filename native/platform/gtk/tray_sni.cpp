#include "platform/gtk/tray_sni.hpp"

#include <unistd.h>

#include <string_view>

#include "config/identity.hpp"
#include "shell/tray_menu.hpp"

namespace quillbox::gtk {
namespace {

constexpr const char* item_path = "/StatusNotifierItem";
constexpr const char* menu_path = "/MenuBar";
constexpr const char* item_interface = "org.kde.StatusNotifierItem";
constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";
constexpr const char* watcher_path = "/StatusNotifierWatcher";
constexpr int call_timeout_ms = 2000;

constexpr const char* interface_xml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

std::string take_message(GError* error) {
    std::string message = error != nullptr ? error->message : "error desconocido";
    if (error != nullptr) g_error_free(error);
    return message;
}

GVariant* empty_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

}  // namespace

void add_argb_pixmap(GVariantBuilder* pixmaps, const config::Icon& icon) {
    const std::size_t pixels = static_cast<std::size_t>(icon.width) * static_cast<std::size_t>(icon.height);
    std::vector<guint8> argb(pixels * 4);
    for (std::size_t i = 0; i < pixels && i * 4 + 3 < icon.rgba.size(); ++i) {
        argb[i * 4 + 0] = icon.rgba[i * 4 + 3];
        argb[i * 4 + 1] = icon.rgba[i * 4 + 0];
        argb[i * 4 + 2] = icon.rgba[i * 4 + 1];
        argb[i * 4 + 3] = icon.rgba[i * 4 + 2];
    }
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    g_variant_builder_add(pixmaps, "(ii@ay)", icon.width, icon.height, bytes);
}

StatusNotifierItem::StatusNotifierItem(GDBusConnection* connection, std::vector<config::Icon> icons,
                                       Handlers handlers)
    : connection_(G_DBUS_CONNECTION(g_object_ref(connection))),
      icons_(std::move(icons)),
      handlers_(std::move(handlers)),
      cancellable_(g_cancellable_new()) {}

StatusNotifierItem::~StatusNotifierItem() {
    g_cancellable_cancel(cancellable_);
    g_object_unref(cancellable_);
    if (watch_ != 0) g_bus_unwatch_name(watch_);
    if (registration_ != 0) g_dbus_connection_unregister_object(connection_, registration_);
    menu_.reset();
    if (owns_name_) {
        // Hosts drop the item as soon as its name leaves the bus.
        GVariant* reply = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "ReleaseName",
                                                      g_variant_new("(s)", bus_name_.c_str()), nullptr,
                                                      G_DBUS_CALL_FLAGS_NONE, call_timeout_ms, nullptr, nullptr);
        if (reply != nullptr) g_variant_unref(reply);
    }
    g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
}

std::expected<std::unique_ptr<StatusNotifierItem>, std::string> StatusNotifierItem::create(
    GDBusConnection* connection, std::vector<config::Icon> icons, Handlers handlers) {
    std::unique_ptr<StatusNotifierItem> item(new StatusNotifierItem(connection, std::move(icons), std::move(handlers)));

    auto menu = DbusMenuExport::create(connection, menu_path, item->handlers_.menu_chosen);
    if (!menu) return std::unexpected(menu.error());
    item->menu_ = std::move(*menu);

    GError* error = nullptr;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(interface_xml, &error);
    if (node == nullptr) return std::unexpected("no se pudo describir el icono de la bandeja: " + take_message(error));
    static const GDBusInterfaceVTable vtable = {&StatusNotifierItem::on_method_call,
                                                &StatusNotifierItem::on_get_property, nullptr, {}};
    item->registration_ = g_dbus_connection_register_object(connection, item_path, node->interfaces[0], &vtable,
                                                            item.get(), nullptr, &error);
    g_dbus_node_info_unref(node);
    if (item->registration_ == 0) {
        return std::unexpected("no se pudo publicar el icono de la bandeja: " + take_message(error));
    }

    // The customary name, so hosts can find the item at the usual path.
    item->bus_name_ = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
    GVariant* reply = g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", item->bus_name_.c_str(), 4u /* DO_NOT_QUEUE */), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, call_timeout_ms, nullptr, &error);
    if (reply == nullptr) {
        return std::unexpected("no se pudo tomar el nombre del icono de la bandeja: " + take_message(error));
    }
    guint32 outcome = 0;
    g_variant_get(reply, "(u)", &outcome);
    g_variant_unref(reply);
    if (outcome != 1 /* PRIMARY_OWNER */) {
        return std::unexpected("el nombre " + item->bus_name_ + " ya lo tiene otro programa");
    }
    item->owns_name_ = true;

    // Register now when a watcher is there, so the caller knows at once whether a host shows us;
    // the watch below handles watchers that come, go and come back later (a panel restart).
    reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                        "org.freedesktop.DBus", "GetNameOwner", g_variant_new("(s)", watcher_name),
                                        G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, call_timeout_ms, nullptr,
                                        nullptr);
    if (reply != nullptr) {
        const char* owner = nullptr;
        g_variant_get(reply, "(&s)", &owner);
        std::string watcher_owner = owner;
        g_variant_unref(reply);
        reply = g_dbus_connection_call_sync(connection, watcher_name, watcher_path, watcher_name,
                                            "RegisterStatusNotifierItem",
                                            g_variant_new("(s)", item->bus_name_.c_str()), nullptr,
                                            G_DBUS_CALL_FLAGS_NONE, call_timeout_ms, nullptr, nullptr);
        if (reply != nullptr) {
            g_variant_unref(reply);
            item->registered_ = true;
            item->registered_with_ = watcher_owner;
        }
    }
    item->watch_ = g_bus_watch_name_on_connection(connection, watcher_name, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                  &StatusNotifierItem::on_watcher_appeared,
                                                  &StatusNotifierItem::on_watcher_vanished, item.get(), nullptr);
    return item;
}

void StatusNotifierItem::set_registered(bool registered) {
    if (registered == registered_) return;
    registered_ = registered;
    if (handlers_.host_state) handlers_.host_state(registered);
}

void StatusNotifierItem::on_watcher_appeared(GDBusConnection* connection, const char*, const char* owner,
                                             gpointer self) {
    auto* item = static_cast<StatusNotifierItem*>(self);
    if (item->registered_ && item->registered_with_ == owner) return;
    item->registered_with_ = owner;
    g_dbus_connection_call(connection, watcher_name, watcher_path, watcher_name, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", item->bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE,
                           call_timeout_ms, item->cancellable_, &StatusNotifierItem::on_registered, item);
}

void StatusNotifierItem::on_registered(GObject* source, GAsyncResult* result, gpointer self) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply == nullptr) {
        const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
        g_error_free(error);
        if (!cancelled) static_cast<StatusNotifierItem*>(self)->set_registered(false);
        return;
    }
    g_variant_unref(reply);
    static_cast<StatusNotifierItem*>(self)->set_registered(true);
}

void StatusNotifierItem::on_watcher_vanished(GDBusConnection*, const char*, gpointer self) {
    auto* item = static_cast<StatusNotifierItem*>(self);
    item->registered_with_.clear();
    item->set_registered(false);
}

void StatusNotifierItem::on_method_call(GDBusConnection*, const char*, const char*, const char*,
                                        const char* method, GVariant*, GDBusMethodInvocation* invocation,
                                        gpointer self) {
    auto* item = static_cast<StatusNotifierItem*>(self);
    const std::string_view name = method;
    g_dbus_method_invocation_return_value(invocation, nullptr);
    // Middle click (SecondaryActivate) and the scroll wheel do nothing.
    if (name == "Activate") {
        if (item->handlers_.activate) item->handlers_.activate();
    } else if (name == "ContextMenu") {
        if (item->handlers_.context_menu) item->handlers_.context_menu();
    }
}

GVariant* StatusNotifierItem::on_get_property(GDBusConnection*, const char*, const char*, const char*,
                                              const char* property, GError** error, gpointer self) {
    auto* item = static_cast<StatusNotifierItem*>(self);
    const std::string_view name = property;
    if (name == "Category") return g_variant_new_string("ApplicationStatus");
    if (name == "Id") return g_variant_new_string(std::string(shell::tray_icon_id).c_str());
    if (name == "Title") return g_variant_new_string(std::string(config::product_name).c_str());
    if (name == "Status") return g_variant_new_string("Active");
    if (name == "WindowId") return g_variant_new_int32(0);
    if (name == "IconThemePath" || name == "IconName" || name == "OverlayIconName" || name == "AttentionIconName" ||
        name == "AttentionMovieName") {
        return g_variant_new_string("");
    }
    if (name == "Menu") return g_variant_new_object_path(menu_path);
    // Otherwise hosts would open the menu on a left click instead of calling Activate.
    if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (name == "IconPixmap") {
        GVariantBuilder pixmaps;
        g_variant_builder_init(&pixmaps, G_VARIANT_TYPE("a(iiay)"));
        for (const auto& icon : item->icons_) add_argb_pixmap(&pixmaps, icon);
        return g_variant_builder_end(&pixmaps);
    }
    if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return empty_pixmaps();
    if (name == "ToolTip") {
        const std::string text(shell::tray_tooltip);
        return g_variant_new("(s@a(iiay)ss)", "", empty_pixmaps(), text.c_str(), "");
    }
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "propiedad desconocida: %s", property);
    return nullptr;
}

}  // namespace quillbox::gtk
