/*
 * Owns a menu object on the bus together with what its handlers need: the numbered entries and the
 * callback for a choice. create is the way to get one, and the object it returns must be kept for
 * as long as the menu is to be served. Static handlers receive the host's calls and find their way
 * back through the self pointer.
 */
#pragma once
// The tray menu served over com.canonical.dbusmenu, so StatusNotifier hosts draw it themselves.
// The menu's ids are the numbered menu's numbers.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gio/gio.h>

#include "platform/backend.hpp"
#include "platform/gtk/bus.hpp"
#include "platform/numbered_menu.hpp"

namespace quillbox::gtk {

class DbusMenuExport {
public:
    // Called with the chosen entry's id and the host's timestamp (0 when it sent none).
    using Chosen = std::function<void(std::string_view id, std::uint32_t timestamp)>;

    static std::expected<std::unique_ptr<DbusMenuExport>, std::string> create(
        GDBusConnection* connection, const char* object_path, std::vector<platform::TrayEntry> entries, Chosen chosen);
    ~DbusMenuExport();
    // Not copyable, because the connected handlers hold this object's address.
    DbusMenuExport(const DbusMenuExport&) = delete;
    DbusMenuExport& operator=(const DbusMenuExport&) = delete;

private:
    DbusMenuExport(std::vector<platform::TrayEntry> entries, Chosen chosen);
    // The handlers are static because GObject signals call plain C functions; the last argument
    // carries the DbusMenuExport.
    static gboolean on_get_layout(QuillboxDbusMenu*, GDBusMethodInvocation*, gint parent, gint depth, GVariant* names,
                                  gpointer self);
    static gboolean on_get_group_properties(QuillboxDbusMenu*, GDBusMethodInvocation*, GVariant* ids,
                                            GVariant* names, gpointer self);
    static gboolean on_get_property(QuillboxDbusMenu*, GDBusMethodInvocation*, gint id, GVariant* name,
                                    gpointer self);
    static gboolean on_event(QuillboxDbusMenu*, GDBusMethodInvocation*, gint id, GVariant* event, GVariant* data,
                             guint timestamp, gpointer self);
    static gboolean on_event_group(QuillboxDbusMenu*, GDBusMethodInvocation*, GVariant* events, gpointer self);
    static gboolean on_about_to_show(QuillboxDbusMenu*, GDBusMethodInvocation*, gint id, gpointer self);
    static gboolean on_about_to_show_group(QuillboxDbusMenu*, GDBusMethodInvocation*, GVariant* ids, gpointer self);

    platform::NumberedMenu menu_;
    Chosen chosen_;
    // Declared last and so destroyed first, while menu_ and chosen_, which the handlers use, still
    // exist. Keep this order.
    Exported<QuillboxDbusMenu> object_;
};

}  // namespace quillbox::gtk
