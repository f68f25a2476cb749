/*
 * Declares the owner of a GtkStatusIcon and the callbacks its clicks go to. Objects come only from
 * create and can be neither copied nor moved, because the connected signals hold their address.
 */
#pragma once
// The older XEmbed tray icon, for panels without a StatusNotifierWatcher.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "config/icon.hpp"
#include "platform/backend.hpp"
#include "platform/gtk/glib_ptr.hpp"

namespace quillbox::gtk {

class XEmbedStatusIcon {
public:
    struct Handlers {
        // May be left empty, as may context_menu; both are tested before each call.
        std::function<void(const platform::TrayIconEvent&, std::uint32_t time)> icon_event;
        // `trigger` may be null and is valid only during the call.
        std::function<void(const GdkEvent* trigger)> context_menu;
    };

    // `id` names the icon for the desktop; `tooltip` is what the pointer shows over it.
    static std::expected<std::unique_ptr<XEmbedStatusIcon>, std::string> create(std::vector<config::Icon> icons,
                                                                               const std::string& id,
                                                                               const std::string& tooltip,
                                                                               Handlers handlers);
    ~XEmbedStatusIcon();
    XEmbedStatusIcon(const XEmbedStatusIcon&) = delete;
    XEmbedStatusIcon& operator=(const XEmbedStatusIcon&) = delete;

    void set_visible(bool visible);

private:
    XEmbedStatusIcon(std::vector<config::Icon> icons, Handlers handlers);
    static gboolean on_button(GObject* icon, GdkEventButton* event, gpointer self);
    static void on_popup_menu(GObject* icon, guint button, guint time, gpointer self);
    static gboolean on_size_changed(GObject* icon, gint size, gpointer self);

    // Kept after creation so that another rendering can be chosen when the slot's size changes.
    std::vector<config::Icon> icons_;
    Handlers handlers_;
    // Set by create before it hands the object out, so set_visible can rely on it.
    GObjectPtr<GtkStatusIcon> icon_;
};

}  // namespace quillbox::gtk
