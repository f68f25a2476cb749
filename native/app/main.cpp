// Quillbox's entry point: configuration, then the system's backend (system_backend.hpp) and the
// shell's start-up sequence, which serves the pages packed into the program.
#include <iostream>

#include "app/system_backend.hpp"
#include "app/test_hook_seam.hpp"
#include "config/configuration_thread.hpp"
#include "config/packed_assets.hpp"
#include "shell/startup.hpp"

int main() {
    using namespace quillbox;
    // Built on its own large-stack thread; a failure ends the program with its own status.
    auto configuration = config::build_configuration();
    if (!configuration) {
        std::cerr << configuration.error().message << '\n';
        return configuration.error().exit_status;
    }
    app::SystemBackend backend(*configuration);
    app::attach_test_hook(backend);
    return shell::run_application(*configuration, config::embedded_page_assets(), backend, std::cerr);
}
