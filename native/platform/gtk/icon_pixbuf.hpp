#pragma once
// Quillbox's icon as GDK draws it: the window icon and both kinds of tray icon.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include "config/icon.hpp"
#include "platform/gtk/glib_ptr.hpp"

namespace quillbox::gtk {

// A pixbuf with its own copy of the pixels; nothing when the icon holds no picture.
GObjectPtr<GdkPixbuf> pixbuf_from_icon(const config::Icon& icon);

}  // namespace quillbox::gtk
