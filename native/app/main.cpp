// Quillbox's entry point: configuration, then the system's backend (system_backend.hpp) and the
// shell's start-up sequence, which serves the pages packed into the program.
#include <iostream>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "app/system_backend.hpp"
#include "app/test_hook_seam.hpp"
#include "config/configuration_thread.hpp"
#include "config/packed_assets.hpp"
#include "shell/startup.hpp"

int main() {
    using namespace quillbox;
#if defined(__GLIBC__)
    // One heap for every thread. A burst of saves passes megabytes through the save writer; the
    // trim after it gives the main heap back whole, but of a thread's own heap it leaves the top
    // (about 14 MB at ten thousand snippets) for as long as the program runs.
    mallopt(M_ARENA_MAX, 1);
#endif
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
