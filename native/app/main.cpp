// Quillbox's entry point: configuration, then the GTK backend and the shell's start-up sequence.
// The only file outside the backend that names it.
#include <iostream>

#include "app/test_hook_seam.hpp"
#include "config/configuration_thread.hpp"
#include "platform/gtk/gtk_backend.hpp"
#include "shell/startup.hpp"

int main() {
    using namespace quillbox;
    // Built on its own large-stack thread; a failure ends the program with its own status.
    auto configuration = config::build_configuration();
    if (!configuration) {
        std::cerr << configuration.error().message << '\n';
        return configuration.error().exit_status;
    }
    gtk::GtkBackend backend(*configuration);
    app::attach_test_hook(backend);
    return shell::run_application(*configuration, backend, std::cerr);
}
