#pragma once
// The tray menu as a GtkMenu, for the XEmbed icon and for hosts that ask the item to show its menu.
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include <gtk/gtk.h>

#include "platform/backend.hpp"
#include "platform/gtk/glib_ptr.hpp"
#include "platform/numbered_menu.hpp"

namespace quillbox::gtk {

class TrayPopupMenu {
public:
    using Chosen = std::function<void(std::string_view id, std::uint32_t time)>;

    TrayPopupMenu(std::vector<platform::TrayEntry> entries, Chosen chosen);
    ~TrayPopupMenu();
    TrayPopupMenu(const TrayPopupMenu&) = delete;
    TrayPopupMenu& operator=(const TrayPopupMenu&) = delete;

    // Opens the menu at the mouse pointer; `trigger` is the click that asked for it, if any.
    void popup(const GdkEvent* trigger);

private:
    static void on_activate(GtkMenuItem* item, gpointer self);

    platform::NumberedMenu menu_;
    Chosen chosen_;
    GObjectPtr<GtkWidget> widget_;  // sunk, so that it is ours until we destroy it
};

}  // namespace quillbox::gtk
