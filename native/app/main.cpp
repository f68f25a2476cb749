// Quillbox's entry point: configuration, then the GTK backend and the shell's start-up sequence.
#include <iostream>

#include "app/setup_hook.hpp"
#include "app/test_hook_seam.hpp"
#include "config/startup.hpp"
#include "platform/gtk/gtk_shell.hpp"
#include "shell/startup.hpp"

int main() {
    using namespace quillbox;
    // The bridge's built-in operations, the command handler and the setup hook are in place
    // before anything else; the configuration comes next, built on its own large-stack thread.
    app::SetupHook setup_hook;
    auto configuration = config::build_configuration();
    if (!configuration) {
        std::cerr << configuration.error().message << '\n';
        return configuration.error().exit_status;
    }
    gtk::GtkShell backend(*configuration);
    app::attach_test_hook(backend);
    return shell::run_application(*configuration, backend,
                                  [&] { return setup_hook.run(backend, *configuration); }, std::cerr);
}
