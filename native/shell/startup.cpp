#include "shell/startup.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/store_file.hpp"
#include "shell/app_actions.hpp"
#include "shell/bridge.hpp"
#include "shell/page_assets.hpp"
#include "shell/page_recovery.hpp"
#include "shell/setup_hook.hpp"

namespace quillbox::shell {
namespace {

void report(std::ostream& errors, std::string_view cause) {
    errors << startup_failure_prefix << cause << '\n';
    errors.flush();
}

// Started from the menu or at login, nobody reads standard error: the desktop says it too.
void report_and_notify(std::ostream& errors, platform::Backend& backend, std::string_view cause) {
    report(errors, cause);
    backend.notify("Quillbox", std::string(startup_failure_prefix) + std::string(cause));
}

// The backend outlives the bridge and the page service: it must stop calling them first.
struct PagesAttached {
    PagesAttached(platform::Backend& carrier, platform::PageMessages& messages, platform::PageService service)
        : backend(carrier) {
        backend.set_page_messages(&messages);
        backend.set_page_service(std::move(service));
    }
    ~PagesAttached() {
        backend.set_page_service({});
        backend.set_page_messages(nullptr);
    }
    PagesAttached(const PagesAttached&) = delete;
    PagesAttached& operator=(const PagesAttached&) = delete;
    platform::Backend& backend;
};

// Serves the pages from the table, and loads a page again when its web process ended, by the
// shell's rule (page_recovery.hpp). The service lives as long as the backend may call it.
platform::PageService page_service(const config::Configuration& config, const config::AssetTable& pages,
                                   platform::Backend& backend, PageRecoveries& recoveries, std::ostream& errors) {
    return {
        [&config, &pages](std::string_view path) { return serve_page_asset(path, config, pages); },
        [&backend, &recoveries, &errors](const std::vector<std::string>& labels, platform::PageProcessEnd how) {
            const auto outcome = recoveries.process_ended(labels, how, PageRecovery::Clock::now());
            for (const auto& label : outcome.reload) (void)backend.reload_page(label);
            for (const auto& line : outcome.lines) errors << line << '\n';
            errors.flush();
        },
        encode_reply(std::unexpected(std::string("Quillbox aún no atiende a las páginas"))),
        core::max_store_bytes,
    };
}

}  // namespace

std::string second_start_text(const platform::InstanceClaim& claim) {
    if (claim.role == platform::InstanceClaim::Role::failed) return claim.detail;
    if (claim.role == platform::InstanceClaim::Role::silent) {
        return "Quillbox ya está en marcha en esta sesión, pero no respondió: " + claim.detail;
    }
    if (!claim.action_done) {
        return "Quillbox ya está en marcha en esta sesión, pero su gestor se cerró: elige \"Salir\" en su icono "
               "de la bandeja y vuelve a abrir Quillbox para tenerlo de nuevo";
    }
    return "Quillbox ya está en marcha en esta sesión; se muestra su gestor";
}

int run_application(const config::Configuration& config, const config::AssetTable& pages,
                    platform::Backend& backend, std::ostream& errors) {
    Bridge bridge(config, backend, backend);
    PageRecoveries recoveries;
    const PagesAttached attached(backend, bridge, page_service(config, pages, backend, recoveries, errors));
    // Before anything shows: a second copy shows none of its own windows, it hands the start on.
    const auto claim = backend.claim_instance(desktop_actions(backend));
    if (claim.role != platform::InstanceClaim::Role::first) {
        // The ordinary second start shows the running copy's manager: that says it all.
        const bool shown = claim.role == platform::InstanceClaim::Role::answered && claim.action_done;
        if (shown) report(errors, second_start_text(claim));
        else report_and_notify(errors, backend, second_start_text(claim));
        return startup_failure_status;
    }
    if (auto built = backend.init(); !built) {
        report_and_notify(errors, backend, built.error());
        return startup_failure_status;
    }
    SetupHook setup_hook(config, backend, bridge, errors);
    return backend.run([&] {
        for (const config::WindowDefinition& definition : config.windows) {
            if (!definition.create_at_startup) continue;
            if (auto created = backend.create_window(definition); !created) {
                report_and_notify(errors, backend,
                                  "no se pudo crear la ventana " + definition.label + ": " + created.error());
                backend.request_exit(startup_failure_status);
                return;
            }
        }
        if (auto prepared = setup_hook.run(); !prepared) {
            report_and_notify(errors, backend, "falló la preparación: " + prepared.error());
            backend.request_exit(startup_failure_status);
        }
    });
}

}  // namespace quillbox::shell
