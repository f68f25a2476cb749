/*
 * Shows a GtkStatusIcon and passes its mouse input to the caller's handlers. The factory picks a
 * first picture, creates the icon and connects the signals; later size changes choose again from
 * the same stored renderings. Signal handlers receive the object's raw address, so the destructor
 * disconnects them.
 */
#include "platform/gtk/tray_xembed.hpp"

#include "platform/gtk/icon_pixbuf.hpp"

// GtkStatusIcon is deprecated, yet it is the only XEmbed tray icon GTK 3 has; older panels need it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace quillbox::gtk {
namespace {

// The smallest rendering at least as large as the tray's slot, else the largest there is.
const config::Icon* best_for(const std::vector<config::Icon>& icons, int size) {
    // Only widths are compared. With widths 16, 24 and 48, a slot of 22 gets 24 and a slot of 64
    // gets 48. On equal widths the first wins, and an empty list gives null. The result points
    // into `icons`, so it lasts only as long as that vector is unchanged.
    const config::Icon* smallest_fit = nullptr;
    const config::Icon* largest = nullptr;
    for (const auto& icon : icons) {
        if (largest == nullptr || icon.width > largest->width) largest = &icon;
        if (icon.width >= size && (smallest_fit == nullptr || icon.width < smallest_fit->width)) smallest_fit = &icon;
    }
    return smallest_fit != nullptr ? smallest_fit : largest;
}

}  // namespace

XEmbedStatusIcon::XEmbedStatusIcon(std::vector<config::Icon> icons, Handlers handlers)
    : icons_(std::move(icons)), handlers_(std::move(handlers)) {}

// icon_ is null when create failed before making it. Disconnecting matters even though our
// reference is dropped next, since another holder could keep the GObject alive and emitting.
XEmbedStatusIcon::~XEmbedStatusIcon() {
    if (icon_) {
        g_signal_handlers_disconnect_by_data(icon_.get(), this);
        gtk_status_icon_set_visible(icon_.get(), FALSE);
    }
}

std::expected<std::unique_ptr<XEmbedStatusIcon>, std::string> XEmbedStatusIcon::create(
    std::vector<config::Icon> icons, const std::string& id, const std::string& tooltip, Handlers handlers) {
    std::unique_ptr<XEmbedStatusIcon> self(new XEmbedStatusIcon(std::move(icons), std::move(handlers)));
    // The slot's real size is not known yet, so 16 is a starting guess that on_size_changed
    // corrects.
    const config::Icon* first = best_for(self->icons_, 16);
    const auto pixbuf = first != nullptr ? pixbuf_from_icon(*first) : nullptr;
    if (!pixbuf) return std::unexpected("no se pudo preparar la imagen del icono de la bandeja");
    self->icon_.reset(gtk_status_icon_new_from_pixbuf(pixbuf.get()));
    if (!self->icon_) return std::unexpected("no se pudo crear el icono de la bandeja");
    GtkStatusIcon* icon = self->icon_.get();
    gtk_status_icon_set_name(icon, id.c_str());
    gtk_status_icon_set_title(icon, "Quillbox");
    gtk_status_icon_set_tooltip_text(icon, tooltip.c_str());
    g_signal_connect(icon, "button-press-event", G_CALLBACK(&XEmbedStatusIcon::on_button), self.get());
    g_signal_connect(icon, "button-release-event", G_CALLBACK(&XEmbedStatusIcon::on_button), self.get());
    g_signal_connect(icon, "popup-menu", G_CALLBACK(&XEmbedStatusIcon::on_popup_menu), self.get());
    g_signal_connect(icon, "size-changed", G_CALLBACK(&XEmbedStatusIcon::on_size_changed), self.get());
    gtk_status_icon_set_visible(icon, TRUE);
    return self;
}

void XEmbedStatusIcon::set_visible(bool visible) { gtk_status_icon_set_visible(icon_.get(), visible); }

// Serves both press and release. GDK sends a double click as press, release, press, double press,
// release, so icon_event sees the ordinary second press before the double_click. Triple presses
// and buttons above 3 are ignored.
gboolean XEmbedStatusIcon::on_button(GObject*, GdkEventButton* event, gpointer self) {
    auto* status_icon = static_cast<XEmbedStatusIcon*>(self);
    platform::TrayIconEvent translated;
    switch (event->button) {
        case 1: translated.button = platform::MouseButton::left; break;
        case 2: translated.button = platform::MouseButton::middle; break;
        case 3: translated.button = platform::MouseButton::right; break;
        default: return FALSE;
    }
    if (event->type == GDK_2BUTTON_PRESS) {
        translated.kind = platform::TrayIconEventKind::double_click;
    } else if (event->type == GDK_BUTTON_PRESS || event->type == GDK_BUTTON_RELEASE) {
        translated.released = event->type == GDK_BUTTON_RELEASE;
    } else {
        return FALSE;
    }
    if (status_icon->handlers_.icon_event) status_icon->handlers_.icon_event(translated, event->time);
    // GtkStatusIcon still turns the right button into popup-menu.
    return FALSE;
}

void XEmbedStatusIcon::on_popup_menu(GObject*, guint, guint, gpointer self) {
    auto* status_icon = static_cast<XEmbedStatusIcon*>(self);
    // A copy that we own, or null when GTK is handling no event; it is freed on return, so the
    // handler must not keep the pointer.
    const GPtr<GdkEvent, &gdk_event_free> trigger(gtk_get_current_event());
    if (status_icon->handlers_.context_menu) status_icon->handlers_.context_menu(trigger.get());
}

// If no picture can be made, the current one stays.
gboolean XEmbedStatusIcon::on_size_changed(GObject* icon, gint size, gpointer self) {
    const config::Icon* best = best_for(static_cast<XEmbedStatusIcon*>(self)->icons_, size);
    const auto pixbuf = best != nullptr ? pixbuf_from_icon(*best) : nullptr;
    if (!pixbuf) return FALSE;
    gtk_status_icon_set_from_pixbuf(GTK_STATUS_ICON(icon), pixbuf.get());
    // Still let GTK scale it when no rendering matches exactly.
    return FALSE;
}

}  // namespace quillbox::gtk

#pragma GCC diagnostic pop
