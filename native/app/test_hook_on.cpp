#include <cstdlib>
#include <iostream>

#include "app/test_hook_seam.hpp"
#include "platform/gtk/test_hook.hpp"

namespace quillbox::app {

// Test build only: the socket path comes from QUILLBOX_TEST_SOCKET.
void attach_test_hook(SystemBackend& backend) {
    const char* path = std::getenv("QUILLBOX_TEST_SOCKET");
    if (path == nullptr || *path == '\0') return;
    if (auto started = gtk::start_test_hook(backend, path); !started) {
        std::cerr << "quillbox-testhook: " << started.error() << '\n';
    }
}

}  // namespace quillbox::app
