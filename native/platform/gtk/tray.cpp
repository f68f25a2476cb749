#include "platform/gtk/tray.hpp"

#include "core/commands.hpp"
#include "platform/gtk/glib_ptr.hpp"
#include "shell/tray_menu.hpp"

namespace quillbox::gtk {

std::vector<config::Icon> tray_icon_sizes(const config::Icon& icon) {
    std::vector<config::Icon> icons{icon};
    for (int size : {22, 24, 32, 48, 64}) {
        if (size > icon.width) icons.push_back(config::render_icon(size));
    }
    return icons;
}

Tray::Tray(platform::Application& app) : app_(app) {}

Tray::~Tray() = default;

std::expected<std::unique_ptr<Tray>, std::string> Tray::build(platform::Application& app, const config::Icon& icon) {
    const auto pixels = static_cast<std::size_t>(icon.width) * static_cast<std::size_t>(icon.height);
    if (icon.width < 1 || icon.height < 1 || icon.rgba.size() != pixels * 4) {
        return std::unexpected("no se encontró el recurso \"tray icon\"");
    }
    std::unique_ptr<Tray> tray(new Tray(app));
    tray->icons_ = tray_icon_sizes(icon);
    Tray* self = tray.get();
    tray->popup_ = std::make_unique<TrayPopupMenu>(
        [self](std::string_view id, std::uint32_t time) { self->choose(id, time); });

    // No session bus at all: the XEmbed icon is all there is.
    const GObjectPtr<GDBusConnection> connection(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (!connection) {
        auto shown = tray->show_fallback();
        if (!shown) return std::unexpected(shown.error());
        return tray;
    }

    StatusNotifierItem::Handlers handlers{
        [self] {
            shell::handle_icon_event({shell::TrayIconEventKind::click, shell::MouseButton::left, true}, self->app_,
                                     self->app_.current_server_time());
        },
        [self] { self->popup_->popup(nullptr); },
        [self](std::string_view id, std::uint32_t time) { self->choose(id, time); },
        [self](bool registered) { self->host_changed(registered); },
    };
    auto item = StatusNotifierItem::create(connection.get(), tray->icons_, std::move(handlers));
    if (!item) return std::unexpected(item.error());
    tray->item_ = std::move(*item);
    if (!tray->item_->registered()) {
        auto shown = tray->show_fallback();
        if (!shown) return std::unexpected(shown.error());
    }
    return tray;
}

void Tray::choose(std::string_view id, std::uint32_t time) {
    // Hosts that send no timestamp get the server's time, so focus may still move to our window.
    shell::handle_menu_item(id, app_, core::expansion_flag(), time != 0 ? time : app_.current_server_time());
}

void Tray::host_changed(bool registered) {
    if (registered) {
        if (fallback_) fallback_->set_visible(false);
        return;
    }
    // The panel went away (or restarted): keep an icon where an XEmbed tray may take it.
    if (fallback_) {
        fallback_->set_visible(true);
    } else {
        // Like every tray handler, a failure here is dropped; the item returns with the watcher.
        (void)show_fallback();
    }
}

std::expected<void, std::string> Tray::show_fallback() {
    if (fallback_) {
        fallback_->set_visible(true);
        return {};
    }
    XEmbedStatusIcon::Handlers handlers{
        [this](const shell::TrayIconEvent& event, std::uint32_t time) {
            shell::handle_icon_event(event, app_, time);
        },
        [this](const GdkEvent* trigger) { popup_->popup(trigger); },
    };
    auto icon = XEmbedStatusIcon::create(icons_, std::move(handlers));
    if (!icon) return std::unexpected(icon.error());
    fallback_ = std::move(*icon);
    return {};
}

}  // namespace quillbox::gtk
