#include "app/test_hook_seam.hpp"

namespace quillbox::app {

void attach_test_hook(gtk::GtkShell&) {}

}  // namespace quillbox::app
