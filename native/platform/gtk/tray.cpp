#include "platform/gtk/tray.hpp"

#include <utility>

#include "platform/gtk/glib_ptr.hpp"

namespace quillbox::gtk {

// Sizes no wider than the given icon are skipped: a 16-pixel icon yields 16, 22, 24, 32, 48 and
// 64, a 32-pixel one just 32, 48 and 64.
std::vector<config::Icon> tray_icon_sizes(const config::Icon& icon) {
    std::vector<config::Icon> icons{icon};
    for (int size : {22, 24, 32, 48, 64}) {
        if (size > icon.width) icons.push_back(config::render_icon(size));
    }
    return icons;
}

Tray::Tray(platform::Application& app, platform::TrayContent content, platform::TrayHandlers handlers, bool xembed)
    : app_(app), content_(std::move(content)), handlers_(std::move(handlers)), xembed_(xembed) {}

// Members are destroyed in reverse order of declaration, so both icons go before the popup and the
// handlers their callbacks use.
Tray::~Tray() = default;

std::expected<std::unique_ptr<Tray>, std::string> Tray::build(platform::Application& app, GDBusConnection* bus,
                                                               platform::TrayContent content,
                                                               platform::TrayHandlers handlers, bool xembed) {
    const config::Icon& icon = content.icon;
    const auto pixels = static_cast<std::size_t>(icon.width) * static_cast<std::size_t>(icon.height);
    if (icon.width < 1 || icon.height < 1 || icon.rgba.size() != pixels * 4) {
        return std::unexpected("no se encontró el recurso \"tray icon\"");
    }
    auto icons = tray_icon_sizes(icon);
    std::unique_ptr<Tray> tray(new Tray(app, std::move(content), std::move(handlers), xembed));
    tray->icons_ = std::move(icons);
    Tray* self = tray.get();
    tray->popup_ = std::make_unique<TrayPopupMenu>(
        tray->content_.entries, [self](std::string_view id, std::uint32_t time) { self->choose(id, time); });

    // No session bus at all: the XEmbed icon is all there is.
    if (bus == nullptr) {
        auto shown = tray->show_fallback();
        if (!shown) return std::unexpected(shown.error());
        return tray;
    }

    StatusNotifierItem::Handlers item_handlers{
        [self] {
            self->handlers_.icon_event({platform::TrayIconEventKind::click, platform::MouseButton::left, true},
                                       self->activation(0));
        },
        [self] { self->popup_->popup(nullptr); },
        [self](std::string_view id, std::uint32_t time) { self->choose(id, time); },
        [self](bool registered) { self->host_changed(registered); },
    };
    auto item = StatusNotifierItem::create(bus, tray->icons_, tray->content_, std::move(item_handlers));
    if (!item) return std::unexpected(item.error());
    tray->item_ = std::move(*item);
    if (!tray->item_->registered()) {
        auto shown = tray->show_fallback();
        if (!shown) return std::unexpected(shown.error());
    }
    return tray;
}

void Tray::choose(std::string_view id, std::uint32_t time) { handlers_.menu_item_chosen(id, activation(time)); }

platform::Activation Tray::activation(std::uint32_t time) {
    // On Wayland the host's activation token is the only way in front; on X11 (where the XEmbed
    // icon may stand in) the event's time is.
    std::string token = item_ ? item_->take_activation_token() : std::string();
    if (!xembed_ && !token.empty()) return platform::ActivationToken{std::move(token)};
    // Hosts that send no timestamp get the server's time, so focus may still move to our window.
    return time != 0 ? platform::Activation(platform::XServerTime{time}) : app_.activation_now();
}

void Tray::host_changed(bool registered) {
    if (registered) {
        // Hidden, not destroyed, so the same icon can come back when the registration is lost
        // again.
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
    // Without XEmbed, having nothing to show counts as success, so the build goes on and the item
    // can still register later.
    if (!xembed_) return {};
    if (fallback_) {
        fallback_->set_visible(true);
        return {};
    }
    XEmbedStatusIcon::Handlers handlers{
        [this](const platform::TrayIconEvent& event, std::uint32_t time) {
            handlers_.icon_event(event, platform::XServerTime{time});
        },
        [this](const GdkEvent* trigger) { popup_->popup(trigger); },
    };
    auto icon = XEmbedStatusIcon::create(icons_, content_.id, content_.tooltip, std::move(handlers));
    if (!icon) return std::unexpected(icon.error());
    // Set only after creation succeeds, so after a failure the next call tries to create the icon
    // again.
    fallback_ = std::move(*icon);
    return {};
}

}  // namespace quillbox::gtk
