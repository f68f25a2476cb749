#include "shell/startup.hpp"

#include <string>

namespace quillbox::shell {
namespace {

void report(std::ostream& errors, std::string_view cause) {
    errors << startup_failure_prefix << cause << '\n';
    errors.flush();
}

}  // namespace

int run_application(const config::Configuration& config, platform::Backend& backend, const SetupHook& setup_hook,
                    std::ostream& errors) {
    if (auto built = backend.init(); !built) {
        report(errors, built.error());
        return startup_failure_status;
    }
    return backend.run([&] {
        for (const config::WindowDefinition& definition : config.windows) {
            if (!definition.create_at_startup) continue;
            if (auto created = backend.create_window(definition); !created) {
                report(errors, "no se pudo crear la ventana " + definition.label + ": " + created.error());
                backend.request_exit(startup_failure_status);
                return;
            }
        }
        if (auto prepared = setup_hook(); !prepared) {
            report(errors, "falló la preparación: " + prepared.error());
            backend.request_exit(startup_failure_status);
        }
    });
}

}  // namespace quillbox::shell
