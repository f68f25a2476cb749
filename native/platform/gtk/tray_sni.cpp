/*
 * Puts a tray item on a D-Bus connection and keeps it listed with whichever watcher is running.
 * create() exports the menu, then the item, takes a bus name and registers under it, and last
 * starts a watch on the watcher's name. Calls from the host arrive as skeleton signals, are
 * answered, and where they matter go on to the caller's handlers. When watchers come and go, the
 * watch callbacks update registered_ and registered_with_, and set_registered tells the caller of
 * each change. The destructor undoes these steps, also for an item that create() gave up half-way.
 */
#include "platform/gtk/tray_sni.hpp"

#include <unistd.h>

#include <string_view>

#include "config/identity.hpp"
#include "platform/gtk/bus_limits.hpp"

namespace quillbox::gtk {
namespace {

constexpr const char* item_path = "/StatusNotifierItem";
constexpr const char* menu_path = "/MenuBar";
constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";
constexpr const char* watcher_path = "/StatusNotifierWatcher";
// Bounds, in milliseconds, each bus call that is given it, including those that create() and the
// destructor wait for.
constexpr int call_timeout_ms = 2000;

// An array without children can't infer its type, so the element type is spelled out. The result
// is a floating reference that its consumer takes over, so each use needs a new one.
GVariant* empty_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

}  // namespace

// Moves alpha from the last byte of each pixel to the first: 10 20 30 FF becomes FF 10 20 30.
// Working byte by byte gives network order on any machine.
void add_argb_pixmap(GVariantBuilder* pixmaps, const config::Icon& icon) {
    const std::size_t pixels = static_cast<std::size_t>(icon.width) * static_cast<std::size_t>(icon.height);
    std::vector<guint8> argb(pixels * 4);
    // The buffer starts zeroed, so pixels that `rgba` doesn't fully cover stay transparent. With a
    // 2x1 icon and only 6 bytes, pixel 0 is copied, while pixel 1 would need byte 7 and ends the
    // loop.
    for (std::size_t i = 0; i < pixels && i * 4 + 3 < icon.rgba.size(); ++i) {
        argb[i * 4 + 0] = icon.rgba[i * 4 + 3];
        argb[i * 4 + 1] = icon.rgba[i * 4 + 0];
        argb[i * 4 + 2] = icon.rgba[i * 4 + 1];
        argb[i * 4 + 3] = icon.rgba[i * 4 + 2];
    }
    // Copies the bytes, so `argb` may go at the end of the function; the builder takes over the
    // floating variant through "@ay".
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
      object_(quillbox_status_notifier_item_skeleton_new()),
      cancellable_(g_cancellable_new()) {}

// Also runs when create() returns early, so the watch and the name are given up only if they were
// obtained.
StatusNotifierItem::~StatusNotifierItem() {
    // A registration still under way completes later even so; the cancelled error is how
    // on_registered knows not to touch the deleted item.
    g_cancellable_cancel(cancellable_.get());
    if (watch_ != 0) g_bus_unwatch_name(watch_);
    menu_.reset();
    // Hosts drop the item as soon as its name leaves the bus.
    if (owns_name_) {
        (void)call_bus_daemon(connection_.get(), "ReleaseName", g_variant_new("(s)", bus_name_.c_str()), nullptr,
                              call_timeout_ms);
    }
    // Waits until messages still queued on the connection have been written out.
    g_dbus_connection_flush_sync(connection_.get(), nullptr, nullptr);
}

// Fixed for the life of the item: the skeleton answers Get and GetAll from these.
void StatusNotifierItem::describe() {
    // create() calls this before exporting the object, so no host can read a half-filled item.
    QuillboxStatusNotifierItem* item = object_.get();
    quillbox_status_notifier_item_set_category(item, "ApplicationStatus");
    quillbox_status_notifier_item_set_id(item, id_.c_str());
    quillbox_status_notifier_item_set_title(item, std::string(config::product_name).c_str());
    quillbox_status_notifier_item_set_status(item, "Active");
    quillbox_status_notifier_item_set_window_id(item, 0);
    quillbox_status_notifier_item_set_icon_theme_path(item, "");
    quillbox_status_notifier_item_set_icon_name(item, "");
    quillbox_status_notifier_item_set_overlay_icon_name(item, "");
    quillbox_status_notifier_item_set_attention_icon_name(item, "");
    quillbox_status_notifier_item_set_attention_movie_name(item, "");
    // The same path that create() gives DbusMenuExport, so that hosts find the menu there.
    quillbox_status_notifier_item_set_menu(item, menu_path);
    // Otherwise hosts would open the menu on a left click instead of calling Activate.
    quillbox_status_notifier_item_set_item_is_menu(item, FALSE);
    GVariantBuilder pixmaps;
    g_variant_builder_init(&pixmaps, G_VARIANT_TYPE("a(iiay)"));
    // One entry per picture, which leaves the host to pick the size that suits its panel.
    for (const auto& icon : icons_) add_argb_pixmap(&pixmaps, icon);
    quillbox_status_notifier_item_set_icon_pixmap(item, g_variant_builder_end(&pixmaps));
    quillbox_status_notifier_item_set_overlay_icon_pixmap(item, empty_pixmaps());
    quillbox_status_notifier_item_set_attention_icon_pixmap(item, empty_pixmaps());
    // The fields are icon name, icon pixmaps, title and description; our text goes in as the
    // title.
    quillbox_status_notifier_item_set_tool_tip(item,
                                              g_variant_new("(s@a(iiay)ss)", "", empty_pixmaps(), tooltip_.c_str(), ""));
}

// The answer goes first, as the handlers may take a while. Middle click (SecondaryActivate) and
// the scroll wheel do nothing.
gboolean StatusNotifierItem::on_activate(QuillboxStatusNotifierItem* object, GDBusMethodInvocation* invocation, gint,
                                         gint, gpointer self) {
    quillbox_status_notifier_item_complete_activate(object, invocation);
    if (const auto& handler = static_cast<StatusNotifierItem*>(self)->handlers_.activate) handler();
    // TRUE says the call has been answered. On FALSE the generated skeleton would reply with an
    // unknown-method error itself.
    return TRUE;
}

gboolean StatusNotifierItem::on_context_menu(QuillboxStatusNotifierItem* object, GDBusMethodInvocation* invocation,
                                             gint, gint, gpointer self) {
    quillbox_status_notifier_item_complete_context_menu(object, invocation);
    if (const auto& handler = static_cast<StatusNotifierItem*>(self)->handlers_.context_menu) handler();
    return TRUE;
}

gboolean StatusNotifierItem::on_secondary_activate(QuillboxStatusNotifierItem* object,
                                                   GDBusMethodInvocation* invocation, gint, gint, gpointer) {
    quillbox_status_notifier_item_complete_secondary_activate(object, invocation);
    return TRUE;
}

// Plasma hands over a token of its own before Activate: KWin grants no other to a program that
// has no focused window. A token of the wrong form or size is dropped.
gboolean StatusNotifierItem::on_provide_token(QuillboxStatusNotifierItem* object, GDBusMethodInvocation* invocation,
                                              const char* token, gpointer self) {
    quillbox_status_notifier_item_complete_provide_xdg_activation_token(object, invocation);
    // An unusable token also clears an earlier one, so a later click can't pick up a stale token.
    // A good one waits here until take_activation_token moves it out.
    static_cast<StatusNotifierItem*>(self)->activation_token_ = bus_limits::usable_launch_id(token) ? token : "";
    return TRUE;
}

gboolean StatusNotifierItem::on_scroll(QuillboxStatusNotifierItem* object, GDBusMethodInvocation* invocation, gint,
                                       GVariant*, gpointer) {
    quillbox_status_notifier_item_complete_scroll(object, invocation);
    return TRUE;
}

std::expected<std::unique_ptr<StatusNotifierItem>, std::string> StatusNotifierItem::create(
    GDBusConnection* connection, std::vector<config::Icon> icons, const platform::TrayContent& content,
    Handlers handlers) {
    std::unique_ptr<StatusNotifierItem> item(
        new StatusNotifierItem(connection, std::move(icons), content.id, content.tooltip, std::move(handlers)));

    // The menu handler is read from the item because `handlers` has already been moved into it.
    auto menu = DbusMenuExport::create(connection, menu_path, content.entries, item->handlers_.menu_chosen);
    if (!menu) return std::unexpected(menu.error());
    item->menu_ = std::move(*menu);

    item->describe();
    auto& object = item->object_;
    // Connected before the export, so that the first call from a host already finds its handler.
    object.on("handle-activate", G_CALLBACK(&StatusNotifierItem::on_activate), item.get());
    object.on("handle-context-menu", G_CALLBACK(&StatusNotifierItem::on_context_menu), item.get());
    object.on("handle-secondary-activate", G_CALLBACK(&StatusNotifierItem::on_secondary_activate), item.get());
    object.on("handle-scroll", G_CALLBACK(&StatusNotifierItem::on_scroll), item.get());
    object.on("handle-provide-xdg-activation-token", G_CALLBACK(&StatusNotifierItem::on_provide_token), item.get());
    if (auto exported = object.export_at(connection, item_path, "el icono de la bandeja"); !exported) {
        return std::unexpected(exported.error());
    }

    // The customary name, so hosts can find the item at the usual path.
    item->bus_name_ = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
    // With DO_NOT_QUEUE a taken name is refused at once, instead of leaving us in a queue for it.
    const auto requested = call_bus_daemon(connection, "RequestName",
                                           g_variant_new("(su)", item->bus_name_.c_str(), 4u /* DO_NOT_QUEUE */),
                                           G_VARIANT_TYPE("(u)"), call_timeout_ms);
    if (!requested) {
        return std::unexpected("no se pudo tomar el nombre del icono de la bandeja: " + error_text(requested));
    }
    guint32 outcome = 0;
    g_variant_get(requested->get(), "(u)", &outcome);
    if (outcome != 1 /* PRIMARY_OWNER */) {
        return std::unexpected("el nombre " + item->bus_name_ + " ya lo tiene otro programa");
    }
    // Set only now, so the destructor never releases a name this item failed to get.
    item->owns_name_ = true;

    // Register now when a watcher is there, so the caller knows at once whether a host shows us;
    // the watch below handles watchers that come, go and come back later (a panel restart).
    if (const auto owner = call_bus_daemon(connection, "GetNameOwner", g_variant_new("(s)", watcher_name),
                                           G_VARIANT_TYPE("(s)"), call_timeout_ms)) {
        // "&s" borrows the string from `owner`, which must stay alive until registered_with_ has
        // its copy.
        const char* watcher_owner = nullptr;
        g_variant_get(owner->get(), "(&s)", &watcher_owner);
        const auto registered =
            call_sync(connection, {watcher_name, watcher_path, watcher_name, "RegisterStatusNotifierItem",
                                   g_variant_new("(s)", item->bus_name_.c_str()), nullptr, call_timeout_ms});
        if (registered) {
            // Set directly, not through set_registered: the caller learns the first state from
            // registered(), without a host_state call from inside create(). A failed registration
            // is no error here, and the item is returned unregistered.
            item->registered_ = true;
            item->registered_with_ = watcher_owner;
        }
    }
    // The callbacks get the bare item pointer, which stays valid when the unique_ptr is moved to
    // the caller, as the item itself doesn't move.
    item->watch_ = g_bus_watch_name_on_connection(connection, watcher_name, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                  &StatusNotifierItem::on_watcher_appeared,
                                                  &StatusNotifierItem::on_watcher_vanished, item.get(), nullptr);
    return item;
}

// Reports changes only, and stores the new value first so that a handler calling registered() sees
// it.
void StatusNotifierItem::set_registered(bool registered) {
    if (registered == registered_) return;
    registered_ = registered;
    if (handlers_.host_state) handlers_.host_state(registered);
}

void StatusNotifierItem::on_watcher_appeared(GDBusConnection* connection, const char*, const char* owner,
                                             gpointer self) {
    auto* item = static_cast<StatusNotifierItem*>(self);
    // The watch also reports a watcher that was there before it began. If create() registered with
    // :1.42, that report ends here; a restarted panel owning the name as :1.57 goes on to a new
    // registration. After a failed attempt registered_ is false, so the same owner is tried again.
    if (item->registered_ && item->registered_with_ == owner) return;
    item->registered_with_ = owner;
    // Asynchronous, unlike the call in create(), so a slow watcher doesn't hold up the main loop.
    g_dbus_connection_call(connection, watcher_name, watcher_path, watcher_name, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", item->bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE,
                           call_timeout_ms, item->cancellable_.get(), &StatusNotifierItem::on_registered, item);
}

void StatusNotifierItem::on_registered(GObject* source, GAsyncResult* result, gpointer self) {
    GError* failure = nullptr;
    const GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &failure));
    const GErrorPtr error(failure);
    // Cancelled: the item is being destroyed, and `self` with it.
    if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
    // A failed call leaves `reply` null and so counts as not registered.
    static_cast<StatusNotifierItem*>(self)->set_registered(reply != nullptr);
}

void StatusNotifierItem::on_watcher_vanished(GDBusConnection*, const char*, gpointer self) {
    auto* item = static_cast<StatusNotifierItem*>(self);
    // Forgets the old owner along with the state, so the next watcher to appear is registered with
    // afresh.
    item->registered_with_.clear();
    item->set_registered(false);
}

}  // namespace quillbox::gtk
