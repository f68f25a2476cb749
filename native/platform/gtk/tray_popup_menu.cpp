#include "platform/gtk/tray_popup_menu.hpp"

#include <string>

#include "shell/tray_menu.hpp"

namespace quillbox::gtk {
namespace {
// Each item remembers its entry's position in the menu model, counted from 1.
constexpr const char* entry_key = "quillbox-menu-entry";
}

TrayPopupMenu::TrayPopupMenu(Chosen chosen)
    : chosen_(std::move(chosen)), menu_(GTK_WIDGET(g_object_ref_sink(gtk_menu_new()))) {
    GtkWidget* menu = menu_.get();
    for (std::size_t i = 0; i < shell::tray_menu_entries.size(); ++i) {
        const auto& entry = shell::tray_menu_entries[i];
        GtkWidget* item = nullptr;
        if (entry.separator) {
            item = gtk_separator_menu_item_new();
        } else {
            // Plain labels: the texts carry no mnemonics.
            item = gtk_menu_item_new_with_label(std::string(entry.text).c_str());
            g_object_set_data(G_OBJECT(item), entry_key, GSIZE_TO_POINTER(i + 1));
            g_signal_connect(item, "activate", G_CALLBACK(&TrayPopupMenu::on_activate), this);
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
    gtk_widget_show_all(menu);
}

TrayPopupMenu::~TrayPopupMenu() { gtk_widget_destroy(menu_.get()); }

void TrayPopupMenu::popup(const GdkEvent* trigger) {
    if (trigger != nullptr) {
        gtk_menu_popup_at_pointer(GTK_MENU(menu_.get()), trigger);
        return;
    }
    // A D-Bus request carries no input event: stand in a right-button press on the root window,
    // so GTK places the menu at the pointer and takes its grab with the pointer device.
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = display != nullptr ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer == nullptr) return;
    const GPtr<GdkEvent, &gdk_event_free> press(gdk_event_new(GDK_BUTTON_PRESS));
    press->button.window = GDK_WINDOW(g_object_ref(gdk_get_default_root_window()));  // the event's own
    press->button.send_event = TRUE;
    press->button.time = GDK_CURRENT_TIME;
    press->button.button = GDK_BUTTON_SECONDARY;
    gdk_event_set_device(press.get(), pointer);
    gtk_menu_popup_at_pointer(GTK_MENU(menu_.get()), press.get());
}

void TrayPopupMenu::on_activate(GtkMenuItem* item, gpointer self) {
    const auto position = GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(item), entry_key));
    if (position == 0 || position > shell::tray_menu_entries.size()) return;
    static_cast<TrayPopupMenu*>(self)->chosen_(shell::tray_menu_entries[position - 1].id,
                                               gtk_get_current_event_time());
}

}  // namespace quillbox::gtk
