#pragma once
// The one place that picks the platform backend, by the system Quillbox is built for. Everything
// else in the program speaks to it through platform::Backend.
#if defined(_WIN32)
#include "platform/win32/win32_backend.hpp"
namespace quillbox::app {
using SystemBackend = win32::Win32Backend;
}
#else
#include "platform/gtk/gtk_backend.hpp"
namespace quillbox::app {
using SystemBackend = gtk::GtkBackend;
}
#endif
