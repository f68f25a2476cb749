#include "platform/gtk/tray_popup_menu.hpp"

#include <string>

namespace quillbox::gtk {
namespace {
// Each item remembers its entry's number in the menu.
constexpr const char* entry_key = "quillbox-menu-entry";
}

TrayPopupMenu::TrayPopupMenu(std::vector<platform::TrayEntry> entries, Chosen chosen)
    : menu_(std::move(entries)), chosen_(std::move(chosen)), widget_(GTK_WIDGET(g_object_ref_sink(gtk_menu_new()))) {
    GtkWidget* menu = widget_.get();
    for (int number = 1; number <= menu_.count(); ++number) {
        const auto& entry = menu_.entry(number);
        GtkWidget* item = nullptr;
        if (entry.kind == platform::TrayEntryKind::separator) {
            item = gtk_separator_menu_item_new();
        } else {
            // Plain labels: the texts carry no mnemonics.
            item = gtk_menu_item_new_with_label(entry.label.c_str());
            g_object_set_data(G_OBJECT(item), entry_key, GINT_TO_POINTER(number));
            g_signal_connect(item, "activate", G_CALLBACK(&TrayPopupMenu::on_activate), this);
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
    gtk_widget_show_all(menu);
}

TrayPopupMenu::~TrayPopupMenu() { gtk_widget_destroy(widget_.get()); }

void TrayPopupMenu::popup(const GdkEvent* trigger) {
    if (trigger != nullptr) {
        gtk_menu_popup_at_pointer(GTK_MENU(widget_.get()), trigger);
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
    gtk_menu_popup_at_pointer(GTK_MENU(widget_.get()), press.get());
}

void TrayPopupMenu::on_activate(GtkMenuItem* item, gpointer self) {
    auto* menu = static_cast<TrayPopupMenu*>(self);
    const auto id = menu->menu_.chosen(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), entry_key)));
    if (id) menu->chosen_(*id, gtk_get_current_event_time());
}

}  // namespace quillbox::gtk
