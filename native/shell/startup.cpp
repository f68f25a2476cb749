#include "shell/startup.hpp"

#include <string>

#include "shell/bridge.hpp"
#include "shell/setup_hook.hpp"

namespace quillbox::shell {
namespace {

void report(std::ostream& errors, std::string_view cause) {
    errors << startup_failure_prefix << cause << '\n';
    errors.flush();
}

// The backend outlives the bridge: it must stop calling it first.
struct PageMessagesAttached {
    PageMessagesAttached(platform::Backend& carrier, platform::PageMessages& messages) : backend(carrier) {
        backend.set_page_messages(&messages);
    }
    ~PageMessagesAttached() { backend.set_page_messages(nullptr); }
    PageMessagesAttached(const PageMessagesAttached&) = delete;
    PageMessagesAttached& operator=(const PageMessagesAttached&) = delete;
    platform::Backend& backend;
};

}  // namespace

int run_application(const config::Configuration& config, platform::Backend& backend, std::ostream& errors) {
    Bridge bridge(config, backend, backend);
    const PageMessagesAttached attached(backend, bridge);
    if (auto built = backend.init(); !built) {
        report(errors, built.error());
        return startup_failure_status;
    }
    SetupHook setup_hook(config, backend, bridge, errors);
    return backend.run([&] {
        for (const config::WindowDefinition& definition : config.windows) {
            if (!definition.create_at_startup) continue;
            if (auto created = backend.create_window(definition); !created) {
                report(errors, "no se pudo crear la ventana " + definition.label + ": " + created.error());
                backend.request_exit(startup_failure_status);
                return;
            }
        }
        if (auto prepared = setup_hook.run(); !prepared) {
            report(errors, "falló la preparación: " + prepared.error());
            backend.request_exit(startup_failure_status);
        }
    });
}

}  // namespace quillbox::shell
