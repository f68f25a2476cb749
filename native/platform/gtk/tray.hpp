#pragma once
// Quillbox's tray icon on Linux: a StatusNotifierItem when a watcher is on the session bus, else an
// XEmbed icon, moving between the two as watchers come and go (on X11 only: on Wayland the item
// waits for a watcher). Clicks reach the shell's handlers.
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "config/icon.hpp"
#include "platform/gtk/tray_xembed.hpp"
#include "platform/gtk/tray_popup_menu.hpp"
#include "platform/gtk/tray_sni.hpp"
#include "platform/backend.hpp"

namespace quillbox::gtk {

class Tray final : public platform::Handle {
public:
    // Fails when neither kind of icon can be built, or when `icon` holds no picture. Without
    // `xembed`, the StatusNotifierItem is the only kind; without a `bus` (null), the XEmbed icon is.
    static std::expected<std::unique_ptr<Tray>, std::string> build(platform::Application& app, GDBusConnection* bus,
                                                                   platform::TrayContent content,
                                                                   platform::TrayHandlers handlers, bool xembed);
    ~Tray() override;
    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;

private:
    Tray(platform::Application& app, platform::TrayContent content, platform::TrayHandlers handlers, bool xembed);
    void choose(std::string_view id, std::uint32_t time);
    // How a window brought up by a click or a menu choice made at `time` (0: unknown) gets the focus.
    platform::Activation activation(std::uint32_t time);
    void host_changed(bool registered);
    std::expected<void, std::string> show_fallback();

    platform::Application& app_;
    platform::TrayContent content_;
    platform::TrayHandlers handlers_;
    bool xembed_;
    std::vector<config::Icon> icons_;
    std::unique_ptr<TrayPopupMenu> popup_;
    std::unique_ptr<StatusNotifierItem> item_;
    std::unique_ptr<XEmbedStatusIcon> fallback_;
};

// The tray's pictures: the 16-pixel icon itself, then larger renderings of the same artwork for
// panels that draw bigger or on HiDPI screens.
std::vector<config::Icon> tray_icon_sizes(const config::Icon& icon);

}  // namespace quillbox::gtk
