/*
 * Takes one start of Quillbox from the claim on the session's single instance to the exit status
 * that the loop returns. run_application attaches the bridge and the page service to the backend,
 * claims the instance, initialises the backend and enters the loop, whose callback creates the
 * windows and then runs the setup hook. Each stage that fails picks a StartupFault, and
 * startup_notice turns that fault and its cause into the desktop's text, while the error stream
 * gets the cause on a line of its own. The backend is used for notifications even where init() has
 * not run or has failed.
 */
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
void report_and_notify(std::ostream& errors, platform::Backend& backend, StartupFault fault, std::string_view cause) {
    report(errors, cause);
    const StartupNotice notice = startup_notice(fault, cause);
    backend.notify(notice.summary, notice.body);
}

// Kept in two halves without closing punctuation because they are joined in two ways:
// second_start_text puts ": " between them for the single error line, and startup_notice makes a
// sentence of each.
constexpr std::string_view no_manager_cause = "Quillbox ya está en marcha en esta sesión, pero su gestor se cerró";
constexpr std::string_view no_manager_remedy =
    "elige \"Salir\" en su icono de la bandeja y vuelve a abrir Quillbox para tenerlo de nuevo";

// A failure text as a sentence: its first letter a capital (they all begin in ASCII), a full stop
// at its end.
std::string sentence(std::string_view text) {
    std::string said(text);
    // Only a to z changes, so "no se pudo" becomes "No se pudo", while a text that starts with a
    // capital, a quote or a multi-byte letter keeps its first byte.
    if (!said.empty() && said[0] >= 'a' && said[0] <= 'z') said[0] = static_cast<char>(said[0] - 'a' + 'A');
    // A closing bracket does not count as an end: "(WebKit: x)" becomes "(WebKit: x)." while
    // "listo!" stays as it is.
    if (!said.empty() && said.back() != '.' && said.back() != '!' && said.back() != '?') said += '.';
    return said;
}

// What to do, by where it failed.
std::string_view remedy(StartupFault fault) {
    switch (fault) {
        case StartupFault::running_copy_silent:
            return "Espera unos segundos y vuelve a abrir Quillbox; si sigue sin responder, cierra la sesión y "
                   "vuelve a entrar.";
        case StartupFault::running_copy_no_manager:
            return "";  // the cause carries it
        case StartupFault::hotkey:
            return "Cierra el programa que usa Ctrl+Espacio, o cámbiale ese atajo en su configuración, y vuelve a "
                   "abrir Quillbox.";
        case StartupFault::tray:
            return "Quillbox vive en la bandeja del sistema: comprueba que el panel del escritorio está en marcha "
                   "y tiene un área de notificación, y vuelve a abrir Quillbox.";
        // These three share the general advice after the switch. With no default label, a compiler
        // that warns about unhandled enumerators can point at a fault added later.
        case StartupFault::instance_claim:
        case StartupFault::application:
        case StartupFault::window:
            break;
    }
    return "Vuelve a abrir Quillbox; si vuelve a fallar, reinstálalo, y si aun así no arranca, ejecuta "
           "«quillbox» en una terminal para ver el detalle.";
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
    // A copy's destructor would detach the backend while the first object still stood for the
    // attachment.
    PagesAttached(const PagesAttached&) = delete;
    PagesAttached& operator=(const PagesAttached&) = delete;
    platform::Backend& backend;
};

// Serves the pages from the table, and loads a page again when its web process ended, by the
// shell's rule (page_recovery.hpp). The service lives as long as the backend may call it.
platform::PageService page_service(const config::Configuration& config, const config::AssetTable& pages,
                                   platform::Backend& backend, PageRecoveries& recoveries, std::ostream& errors) {
    // The members are filled by position, so their order has to follow platform::PageService. The
    // callbacks hold references, not copies: config, pages, backend, recoveries and errors must
    // all outlive the time the service is attached.
    return {
        [&config, &pages](std::string_view path) { return serve_page_asset(path, config, pages); },
        [&backend, &recoveries, &errors](const std::vector<std::string>& labels, platform::PageProcessEnd how) {
            // The recoveries decide which labels are loaded again and which lines are reported;
            // this callback only carries that out, and a reload that fails is not reported here.
            const auto outcome = recoveries.process_ended(labels, how, PageRecovery::Clock::now());
            for (const auto& label : outcome.reload) (void)backend.reload_page(label);
            for (const auto& line : outcome.lines) errors << line << '\n';
            errors.flush();
        },
        [&backend, &errors](std::string_view message) {
            // Said in full once, and through the desktop too: it ends the program.
            const std::string cause = "no se pudo iniciar el proceso de las páginas (WebKit: " +
                                      std::string(message.substr(0, message.find('\n'))) + ")";
            // The cause holds just the first line of WebKit's message, so the report stays on one
            // line: "a\nb" gives "(WebKit: a)". Without a line break, find returns npos and substr
            // keeps the whole message.
            report(errors, cause);
            const StartupNotice notice = startup_notice(StartupFault::application, cause);
            backend.notify(notice.summary, notice.body);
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
    // From here on the running copy is taken to have answered. A closed manager is tested before
    // `starting`, so a claim with action_done false gets the remedy even if `starting` is set.
    if (!claim.action_done) return std::string(no_manager_cause) + ": " + std::string(no_manager_remedy);
    if (claim.starting) {
        return "Quillbox ya está en marcha en esta sesión y aún está arrancando; su gestor se muestra en cuanto esté "
               "listo";
    }
    return "Quillbox ya está en marcha en esta sesión; se muestra su gestor";
}

StartupNotice startup_notice(StartupFault fault, std::string_view cause) {
    StartupNotice notice{"Quillbox no pudo arrancar", {}};
    // The passed cause is not used for this fault: second_start_text has already joined the remedy
    // to it, and the notice would otherwise run both together in one sentence.
    if (fault == StartupFault::running_copy_no_manager) {
        notice.body = sentence(no_manager_cause) + " " + sentence(no_manager_remedy);
        return notice;
    }
    notice.body = sentence(cause) + " " + std::string(remedy(fault));
    return notice;
}

int run_application(const config::Configuration& config, const config::AssetTable& pages,
                    platform::Backend& backend, std::ostream& errors) {
    // Locals are destroyed in reverse order, so the bridge and the recoveries must stay declared
    // above `attached`, which detaches the backend from them first. The setup hook, declared last,
    // gives up its tray and hotkey before that.
    Bridge bridge(config, backend, backend);
    PageRecoveries recoveries;
    const PagesAttached attached(backend, bridge, page_service(config, pages, backend, recoveries, errors));
    // Before anything shows: a second copy shows none of its own windows, it hands the start on.
    const auto claim = backend.claim_instance(desktop_actions(backend));
    if (claim.role != platform::InstanceClaim::Role::first) {
        // The ordinary second start shows the running copy's manager: that says it all.
        const bool shown = claim.role == platform::InstanceClaim::Role::answered && claim.action_done;
        if (shown) {
            report(errors, second_start_text(claim));
        } else {
            // The last branch can only mean an answer without action_done, because `shown` has
            // already taken the answers with it.
            const StartupFault fault = claim.role == platform::InstanceClaim::Role::failed ? StartupFault::instance_claim
                                       : claim.role == platform::InstanceClaim::Role::silent
                                           ? StartupFault::running_copy_silent
                                           : StartupFault::running_copy_no_manager;
            report_and_notify(errors, backend, fault, second_start_text(claim));
        }
        // A second start returns this status even when the running copy did show its manager.
        return startup_failure_status;
    }
    // Comes after the claim, so a second start ends without setting up an application of its own.
    if (auto built = backend.init(); !built) {
        report_and_notify(errors, backend, StartupFault::application, built.error());
        return startup_failure_status;
    }
    SetupHook setup_hook(config, backend, bridge, errors);
    return backend.run([&] {
        for (const config::WindowDefinition& definition : config.windows) {
            if (!definition.create_at_startup) continue;
            if (auto created = backend.create_window(definition); !created) {
                report_and_notify(errors, backend, StartupFault::window,
                                  "no se pudo crear la ventana " + definition.label + ": " + created.error());
                backend.request_exit(startup_failure_status);
                // Leaves only the callback: no further window is created and the setup hook does
                // not run, while the requested exit ends the loop.
                return;
            }
        }
        if (auto prepared = setup_hook.run(); !prepared) {
            // The hook builds the tray before it registers the hotkey, so a failed run with a tray
            // in place can only have failed at the hotkey.
            const StartupFault fault = setup_hook.tray_built() ? StartupFault::hotkey : StartupFault::tray;
            report(errors, "falló la preparación: " + prepared.error());
            // The cause alone: "falló la preparación" tells a person nothing.
            const StartupNotice notice = startup_notice(fault, prepared.error());
            backend.notify(notice.summary, notice.body);
            backend.request_exit(startup_failure_status);
        }
    });
}

}  // namespace quillbox::shell
