/*
 * Turns an RGBA icon into a GdkPixbuf through a GBytes copy, so the result doesn't depend on the
 * icon staying alive.
 */
#include "platform/gtk/icon_pixbuf.hpp"

namespace quillbox::gtk {

GObjectPtr<GdkPixbuf> pixbuf_from_icon(const config::Icon& icon) {
    const std::size_t bytes = static_cast<std::size_t>(icon.width) * static_cast<std::size_t>(icon.height) * 4;
    // The size is worked out as size_t, so a 16 by 16 icon needs exactly 1024 bytes; GDK would
    // read past a shorter buffer.
    if (icon.width < 1 || icon.height < 1 || icon.rgba.size() != bytes) return nullptr;
    const GBytesPtr pixels(g_bytes_new(icon.rgba.data(), bytes));
    return GObjectPtr<GdkPixbuf>(gdk_pixbuf_new_from_bytes(pixels.get(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                                           icon.height, icon.width * 4));
}

}  // namespace quillbox::gtk
