#pragma once
// Test-only control socket for the system tests; the shipped quillbox carries none of it.
//
// One JSON request per line, one JSON reply per line, served in order on each connection:
//   {"op":"ping"}                                  -> {"ok":["main","quick"]}   labels of existing windows
//   {"op":"eval","window":"main","script":BODY}    -> {"ok":VALUE} | {"err":TEXT}
//        BODY is the body of an async function run in the page; VALUE its JSON result (null for undefined)
//   {"op":"xid","window":"quick"}                  -> {"ok":NUMBER}   the X window of that window
//   {"op":"state","window":"quick"}                -> {"ok":{"visible":BOOL,"active":BOOL}}   as GTK sees it
//   {"op":"display"}                               -> {"ok":"x11"} | {"ok":"wayland"}   GDK's display
//   {"op":"toggle_quick"} / {"op":"show_manager"}  -> {"ok":null}   the desktop actions quick-search and
//        show-manager, with the X server's current time
#include <expected>
#include <string>
#include <string_view>

#include "platform/gtk/gtk_backend.hpp"

namespace quillbox::gtk {

// Listens on a Unix socket at `path` on the GTK main loop; stays until the process ends.
std::expected<void, std::string> start_test_hook(GtkBackend& backend, std::string_view path);

}  // namespace quillbox::gtk
