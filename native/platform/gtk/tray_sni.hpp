#pragma once
// The tray icon as a StatusNotifierItem: what KDE, GNOME's AppIndicator extension, Xfce, Cinnamon
// and most newer panels show. The host draws the icon and the dbusmenu menu itself.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gio/gio.h>

#include "config/icon.hpp"
#include "platform/backend.hpp"
#include "platform/gtk/bus.hpp"
#include "platform/gtk/glib_ptr.hpp"
#include "platform/gtk/tray_dbusmenu.hpp"

namespace quillbox::gtk {

// IconPixmap wants ARGB32 in network byte order; ours is RGBA. Appends one (iiay) entry.
void add_argb_pixmap(GVariantBuilder* pixmaps, const config::Icon& icon);

class StatusNotifierItem {
public:
    struct Handlers {
        std::function<void()> activate;                  // left click
        std::function<void()> context_menu;              // right click on hosts that ask us to show the menu
        DbusMenuExport::Chosen menu_chosen;              // an entry chosen from the host's own menu
        std::function<void(bool registered)> host_state;  // whether a watcher now lists the item
    };

    // Exports the item and its menu on `connection` and registers with the watcher if one is there.
    // Of `content`, the id, the tooltip and the entries; the pictures are `icons`.
    static std::expected<std::unique_ptr<StatusNotifierItem>, std::string> create(
        GDBusConnection* connection, std::vector<config::Icon> icons, const platform::TrayContent& content,
        Handlers handlers);
    ~StatusNotifierItem();
    StatusNotifierItem(const StatusNotifierItem&) = delete;
    StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

    bool registered() const { return registered_; }
    // The token the host handed over before its last click or menu choice ("" when none), once.
    std::string take_activation_token() { return std::exchange(activation_token_, {}); }

private:
    StatusNotifierItem(GDBusConnection* connection, std::vector<config::Icon> icons, std::string id,
                       std::string tooltip, Handlers handlers);
    void describe();
    static gboolean on_activate(QuillboxStatusNotifierItem*, GDBusMethodInvocation*, gint x, gint y, gpointer self);
    static gboolean on_context_menu(QuillboxStatusNotifierItem*, GDBusMethodInvocation*, gint x, gint y,
                                    gpointer self);
    static gboolean on_secondary_activate(QuillboxStatusNotifierItem*, GDBusMethodInvocation*, gint x, gint y,
                                          gpointer self);
    static gboolean on_provide_token(QuillboxStatusNotifierItem*, GDBusMethodInvocation*, const char* token,
                                     gpointer self);
    static gboolean on_scroll(QuillboxStatusNotifierItem*, GDBusMethodInvocation*, gint delta, GVariant* orientation,
                              gpointer self);
    static void on_watcher_appeared(GDBusConnection*, const char* name, const char* owner, gpointer self);
    static void on_watcher_vanished(GDBusConnection*, const char* name, gpointer self);
    static void on_registered(GObject* source, GAsyncResult* result, gpointer self);
    void set_registered(bool registered);

    GObjectPtr<GDBusConnection> connection_;
    std::vector<config::Icon> icons_;
    std::string id_;
    std::string tooltip_;
    Handlers handlers_;
    std::string bus_name_;
    bool owns_name_ = false;
    guint watch_ = 0;
    std::unique_ptr<DbusMenuExport> menu_;
    Exported<QuillboxStatusNotifierItem> object_;
    bool registered_ = false;
    std::string registered_with_;  // unique name of the watcher that lists us
    std::string activation_token_;
    GObjectPtr<GCancellable> cancellable_;
};

}  // namespace quillbox::gtk
