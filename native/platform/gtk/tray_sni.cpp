/*
 * Puts a tray icon on a D-Bus connection and keeps it listed with whichever program owns the
 * watcher's name. The factory exports the menu, then the item, takes a bus name, tries to register
 * and last starts watching for the watcher. From then on events drive it: method calls from hosts
 * end in the caller's handlers, and a change of watcher leads to a new registration or marks the
 * item as unlisted. The callbacks hold the item's raw address, so the destructor cuts them off
 * before the members go.
 */
#include "platform/gtk/tray_sni.hpp"

#include <unistd.h>

#include <string_view>

#include "config/identity.hpp"

namespace quillbox::gtk {
namespace {

constexpr const char* item_path = "/StatusNotifierItem";
// Both the path the menu is exported at and the value of the Menu property; the two must agree for
// hosts to find the menu.
constexpr const char* menu_path = "/MenuBar";
constexpr const char* item_interface = "org.kde.StatusNotifierItem";
constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";
constexpr const char* watcher_path = "/StatusNotifierWatcher";
// Limits each waiting call. The three that create makes through the bus and the watcher can
// together block its caller for about 6 seconds.
constexpr int call_timeout_ms = 2000;

// Names and types must match the tables in methods() and properties(); a getter has to return
// exactly the type declared here.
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

GVariant* empty_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

GVariant* empty_string() { return g_variant_new_string(""); }

// A call to the bus itself, waited for; nothing when it failed.
GVariantPtr call_bus(GDBusConnection* connection, const char* method, GVariant* parameters, const GVariantType* reply,
                     GError** error = nullptr) {
    return GVariantPtr(g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                   "org.freedesktop.DBus", method, parameters, reply,
                                                   G_DBUS_CALL_FLAGS_NONE, call_timeout_ms, nullptr, error));
}

}  // namespace

// Moves alpha from the end of each pixel to the front: RGBA 10 20 30 FF becomes FF 10 20 30. The
// buffer starts zeroed and the loop stops at the last whole source pixel, so short input leaves
// the rest transparent: a 2x1 icon with only 6 bytes gets its first pixel copied and its second
// left as four zeros.
void add_argb_pixmap(GVariantBuilder* pixmaps, const config::Icon& icon) {
    const std::size_t pixels = static_cast<std::size_t>(icon.width) * static_cast<std::size_t>(icon.height);
    std::vector<guint8> argb(pixels * 4);
    for (std::size_t i = 0; i < pixels && i * 4 + 3 < icon.rgba.size(); ++i) {
        argb[i * 4 + 0] = icon.rgba[i * 4 + 3];
        argb[i * 4 + 1] = icon.rgba[i * 4 + 0];
        argb[i * 4 + 2] = icon.rgba[i * 4 + 1];
        argb[i * 4 + 3] = icon.rgba[i * 4 + 2];
    }
    // The variant copies the bytes, so the local buffer may go; the builder then takes over the
    // floating reference through "@ay".
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    g_variant_builder_add(pixmaps, "(ii@ay)", icon.width, icon.height, bytes);
}

StatusNotifierItem::StatusNotifierItem(GDBusConnection* connection, std::vector<config::Icon> icons, std::string id,
                                       std::string tooltip, Handlers handlers)
    : connection_(ref_object(connection)),
      icons_(std::move(icons)),
      id_(std::move(id)),
      tooltip_(std::move(tooltip)),
      handlers_(std::move(handlers)),
      cancellable_(g_cancellable_new()) {}

// Cancelling and unwatching come first, so that no registration reply or watcher change reaches a
// dead item. It also cleans up after a create that failed halfway: watch_ is then still 0, and
// owns_name_ tells whether there is a name to give back.
StatusNotifierItem::~StatusNotifierItem() {
    g_cancellable_cancel(cancellable_.get());
    if (watch_ != 0) g_bus_unwatch_name(watch_);
    object_.reset();
    menu_.reset();
    // Hosts drop the item as soon as its name leaves the bus.
    if (owns_name_) call_bus(connection_.get(), "ReleaseName", g_variant_new("(s)", bus_name_.c_str()), nullptr);
    g_dbus_connection_flush_sync(connection_.get(), nullptr, nullptr);
}

DbusObject::Methods StatusNotifierItem::methods() {
    // Middle click (SecondaryActivate) and the scroll wheel do nothing. The answer goes first, as
    // the handlers may take a while.
    const auto run = [](const std::function<void()>& handler) {
        // Captures a reference to the std::function inside handlers_, not a copy, so the table
        // must not be used after the item is gone; the destructor drops object_ while handlers_
        // still exists.
        return [&handler](GVariant*, GDBusMethodInvocation* invocation) {
            g_dbus_method_invocation_return_value(invocation, nullptr);
            if (handler) handler();
        };
    };
    const auto nothing = [](GVariant*, GDBusMethodInvocation* invocation) {
        g_dbus_method_invocation_return_value(invocation, nullptr);
    };
    return {{"Activate", run(handlers_.activate)},
            {"ContextMenu", run(handlers_.context_menu)},
            {"SecondaryActivate", nothing},
            {"Scroll", nothing}};
}

// Most getters return constants; those that capture `this` read members set once by the
// constructor. In ToolTip the text goes in the title field, with the icon name, pixmaps and
// description left empty.
DbusObject::Properties StatusNotifierItem::properties() {
    return {
        {"Category", [] { return g_variant_new_string("ApplicationStatus"); }},
        {"Id", [this] { return g_variant_new_string(id_.c_str()); }},
        {"Title", [] { return g_variant_new_string(std::string(config::product_name).c_str()); }},
        {"Status", [] { return g_variant_new_string("Active"); }},
        {"WindowId", [] { return g_variant_new_int32(0); }},
        {"IconThemePath", &empty_string},
        {"IconName", &empty_string},
        {"OverlayIconName", &empty_string},
        {"AttentionIconName", &empty_string},
        {"AttentionMovieName", &empty_string},
        {"Menu", [] { return g_variant_new_object_path(menu_path); }},
        // Otherwise hosts would open the menu on a left click instead of calling Activate.
        {"ItemIsMenu", [] { return g_variant_new_boolean(FALSE); }},
        {"IconPixmap",
         [this] {
             // One entry for each rendering. The explicit array type keeps the result valid even
             // when icons_ is empty.
             GVariantBuilder pixmaps;
             g_variant_builder_init(&pixmaps, G_VARIANT_TYPE("a(iiay)"));
             for (const auto& icon : icons_) add_argb_pixmap(&pixmaps, icon);
             return g_variant_builder_end(&pixmaps);
         }},
        {"OverlayIconPixmap", &empty_pixmaps},
        {"AttentionIconPixmap", &empty_pixmaps},
        {"ToolTip",
         [this] { return g_variant_new("(s@a(iiay)ss)", "", empty_pixmaps(), tooltip_.c_str(), ""); }},
    };
}

// Each early return destroys the half-built item, which undoes the steps already taken. Finding no
// watcher is not an error: the item is returned with registered() false and the watch waits for
// one to appear.
std::expected<std::unique_ptr<StatusNotifierItem>, std::string> StatusNotifierItem::create(
    GDBusConnection* connection, std::vector<config::Icon> icons, const platform::TrayContent& content,
    Handlers handlers) {
    std::unique_ptr<StatusNotifierItem> item(
        new StatusNotifierItem(connection, std::move(icons), content.id, content.tooltip, std::move(handlers)));

    // The menu goes first, so it already exists when a host reads the item's Menu property.
    // `handlers` has been moved from by now, hence the copy held by the item.
    auto menu = DbusMenuExport::create(connection, menu_path, content.entries, item->handlers_.menu_chosen);
    if (!menu) return std::unexpected(menu.error());
    item->menu_ = std::move(*menu);

    auto object = DbusObject::export_object(connection, item_path, interface_xml, "el icono de la bandeja",
                                            item->methods(), item->properties());
    if (!object) return std::unexpected(object.error());
    item->object_ = std::move(*object);

    // The customary name, so hosts can find the item at the usual path.
    item->bus_name_ = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
    GError* error = nullptr;
    // With process id 4321 the name asked for is "org.kde.StatusNotifierItem-4321-1". The flag
    // makes the bus refuse a taken name at once instead of queueing us for it.
    const auto requested = call_bus(connection, "RequestName",
                                    g_variant_new("(su)", item->bus_name_.c_str(), 4u /* DO_NOT_QUEUE */),
                                    G_VARIANT_TYPE("(u)"), &error);
    if (!requested) {
        return std::unexpected("no se pudo tomar el nombre del icono de la bandeja: " + take_error(error));
    }
    guint32 outcome = 0;
    g_variant_get(requested.get(), "(u)", &outcome);
    // Code 4, meaning this connection already holds the name, is turned down as well. owns_name_
    // is still false here, so the destructor will not release a name that this item did not
    // acquire.
    if (outcome != 1 /* PRIMARY_OWNER */) {
        return std::unexpected("el nombre " + item->bus_name_ + " ya lo tiene otro programa");
    }
    item->owns_name_ = true;

    // Register now when a watcher is there, so the caller knows at once whether a host shows us;
    // the watch below handles watchers that come, go and come back later (a panel restart).
    if (const auto owner = call_bus(connection, "GetNameOwner", g_variant_new("(s)", watcher_name),
                                    G_VARIANT_TYPE("(s)"))) {
        // Borrowed from `owner`, so valid only inside this block; registered_with_ keeps its own
        // copy.
        const char* watcher_owner = nullptr;
        g_variant_get(owner.get(), "(&s)", &watcher_owner);
        const GVariantPtr registered(g_dbus_connection_call_sync(
            connection, watcher_name, watcher_path, watcher_name, "RegisterStatusNotifierItem",
            g_variant_new("(s)", item->bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, call_timeout_ms, nullptr,
            nullptr));
        if (registered) {
            // Set directly rather than through set_registered, so host_state is not called while
            // create is still running; the caller reads registered() instead.
            item->registered_ = true;
            item->registered_with_ = watcher_owner;
        }
    }
    // GLib also reports the state at the start, so on_watcher_appeared runs for a watcher that
    // create has already dealt with. The raw pointer stays good because moving the unique_ptr does
    // not move the item.
    item->watch_ = g_bus_watch_name_on_connection(connection, watcher_name, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                  &StatusNotifierItem::on_watcher_appeared,
                                                  &StatusNotifierItem::on_watcher_vanished, item.get(), nullptr);
    return item;
}

// Reports changes only: moving from one watcher straight to another, with both registrations
// accepted, calls host_state not even once.
void StatusNotifierItem::set_registered(bool registered) {
    if (registered == registered_) return;
    registered_ = registered;
    if (handlers_.host_state) handlers_.host_state(registered);
}

// Skips the watcher that already lists us. If create registered with ":1.5", the first report of
// ":1.5" returns here, while a restarted watcher at ":1.9" gets a new request. After a failed
// attempt registered_ is false, so the same owner is tried again when next reported.
void StatusNotifierItem::on_watcher_appeared(GDBusConnection* connection, const char*, const char* owner,
                                             gpointer self) {
    auto* item = static_cast<StatusNotifierItem*>(self);
    if (item->registered_ && item->registered_with_ == owner) return;
    item->registered_with_ = owner;
    // Sent without waiting, since this runs in the main loop; on_registered gets the outcome.
    g_dbus_connection_call(connection, watcher_name, watcher_path, watcher_name, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", item->bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE,
                           call_timeout_ms, item->cancellable_.get(), &StatusNotifierItem::on_registered, item);
}

// The reply must be finished before anything else, as only its error tells whether `self` may
// still be used. Any other failure counts as not being listed.
void StatusNotifierItem::on_registered(GObject* source, GAsyncResult* result, gpointer self) {
    GError* failure = nullptr;
    const GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &failure));
    const GErrorPtr error(failure);
    // Cancelled: the item is being destroyed, and `self` with it.
    if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
    static_cast<StatusNotifierItem*>(self)->set_registered(reply != nullptr);
}

// Also runs at the start when there is no watcher; registered_ is then already false and
// host_state stays silent.
void StatusNotifierItem::on_watcher_vanished(GDBusConnection*, const char*, gpointer self) {
    auto* item = static_cast<StatusNotifierItem*>(self);
    item->registered_with_.clear();
    item->set_registered(false);
}

}  // namespace quillbox::gtk
