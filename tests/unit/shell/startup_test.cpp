#include "shell/startup.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <string_view>

#include "fakes.hpp"

namespace quillbox::shell {
namespace {

using testing::FakeApplication;
using testing::FakeBackend;
using Log = std::vector<std::string>;

struct Ended {
    int status;
    std::string errors;
};

class StartupTest : public ::testing::Test {
protected:
    Ended start() {
        std::ostringstream errors;
        const int status = run_application(config, pages, backend, errors);
        return {status, errors.str()};
    }
    config::Configuration config = config::make_configuration();
    config::AssetTable pages{};
    FakeApplication app;
    FakeBackend backend{app};
};

TEST_F(StartupTest, CreatesMainThenQuickThenBuildsTheTrayThenRegistersTheHotkey) {
    const Ended outcome = start();
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.errors, "");
    // The tray and the hotkey go before the bridge does, and the backend lets go of the bridge.
    EXPECT_EQ(backend.log, (Log{"attach messages", "init", "run", "create main", "create quick", "tray 16x16", "hotkey",
                                "release hotkey", "release tray", "detach messages"}));
}

TEST_F(StartupTest, ABuildFailureIsReportedAndNothingRuns) {
    backend.init_failure = "no se pudo abrir la pantalla";
    const Ended outcome = start();
    EXPECT_EQ(outcome.status, startup_failure_status);
    EXPECT_NE(outcome.status, 0);
    EXPECT_EQ(outcome.errors, "error al arrancar Quillbox: no se pudo abrir la pantalla\n");
    EXPECT_EQ(backend.log, (Log{"attach messages", "init", "detach messages"}));
    ASSERT_EQ(backend.notifications.size(), 1u);
    EXPECT_EQ(backend.notifications[0].rfind("Quillbox no pudo arrancar: No se pudo abrir la pantalla. Vuelve a abrir "
                                             "Quillbox",
                                             0),
              0u)
        << backend.notifications[0];
}

TEST_F(StartupTest, AReadyStepFailureNamesWhatFailedStopsThereAndEndsTheLoop) {
    struct Case {
        std::string failing_window, tray_failure, hotkey_failure;
        std::string error;
        std::string last_step;
        // The notification: its body's cause as a sentence, then what to do.
        std::string cause, remedy;
    };
    const Case cases[] = {
        {"quick", "", "", "no se pudo crear la ventana quick: sin motor web", "create quick",
         "No se pudo crear la ventana quick: sin motor web.", "Vuelve a abrir Quillbox"},
        {"", "no se encontró el recurso \"tray icon\"", "", "falló la preparación: no se encontró el recurso \"tray icon\"",
         "tray 16x16", "No se encontró el recurso \"tray icon\".", "comprueba que el panel del escritorio"},
        {"", "", "Ctrl+Espacio ya lo usa otro programa", "falló la preparación: Ctrl+Espacio ya lo usa otro programa",
         "hotkey", "Ctrl+Espacio ya lo usa otro programa.", "Cierra el programa que usa Ctrl+Espacio"},
    };
    for (const Case& c : cases) {
        app.log.clear();
        backend.failing_window = c.failing_window;
        backend.tray_failure = c.tray_failure;
        backend.hotkey_failure = c.hotkey_failure;
        const Ended outcome = start();
        EXPECT_EQ(outcome.status, startup_failure_status) << c.error;
        EXPECT_EQ(outcome.errors, "error al arrancar Quillbox: " + std::string(c.error) + "\n");
        // Nobody reads standard error of a program started from the menu: the desktop says it too.
        ASSERT_EQ(backend.notifications.size(), 1u) << c.error;
        const std::string& notice = backend.notifications[0];
        EXPECT_EQ(notice.rfind("Quillbox no pudo arrancar: " + c.cause + " ", 0), 0u) << notice;
        EXPECT_NE(notice.find(c.remedy), std::string::npos) << notice;
        backend.notifications.clear();
        const auto last = std::find(backend.log.begin(), backend.log.end(), c.last_step);
        ASSERT_NE(last, backend.log.end()) << c.error;
        EXPECT_EQ(*std::next(last), "exit 1") << c.error;
    }
}

TEST_F(StartupTest, TheHotkeyTheTrayAndThePagesReachTheShell) {
    backend.while_running = [&] {
        app.log.clear();
        backend.hotkey.pressed(platform::ActivationToken{"abc"});
        backend.tray.icon_event({platform::TrayIconEventKind::click, platform::MouseButton::left, true},
                                testing::at(5));
        backend.tray.menu_item_chosen("about", testing::at(6));
        EXPECT_EQ(app.log, (Log{"quick.is_visible", "quick.show", "quick.set_focus@token:abc", "main.show",
                                "main.unminimize", "main.set_focus@5", "main.show", "main.unminimize",
                                "main.set_focus@6"}));
        // The about event went to the bridge, which has no page listening yet; a page's message
        // goes to the same bridge.
        ASSERT_NE(backend.messages, nullptr);
        EXPECT_EQ(testing::ask(*backend.messages, backend.ui, {"main", "quillbox://localhost/index.html"},
                               R"({"op":"expansion_state","args":{}})"),
                  R"({"ok":true})");
    };
    EXPECT_EQ(start().status, 0);
}

TEST_F(StartupTest, WhatTheDesktopMadeOfTheHotkeyIsSaidOnceAndEndsNothing) {
    backend.while_running = [&] {
        backend.hotkey.portal_answered({platform::BindingOutcome::bound, "Ctrl+Space", ""});
        backend.hotkey.portal_answered({platform::BindingOutcome::bound, "Alt+K", ""});
        // A restarted portal answers the same again.
        backend.hotkey.portal_answered({platform::BindingOutcome::bound, "Alt+K", ""});
        backend.hotkey.portal_answered({platform::BindingOutcome::refused, "", ""});
        backend.hotkey.hears_x_programs_only();
    };
    const Ended outcome = start();
    EXPECT_EQ(outcome.status, 0);
    std::istringstream lines(outcome.errors);
    Log said;
    for (std::string line; std::getline(lines, line);) said.push_back(line);
    ASSERT_EQ(said.size(), 3u) << outcome.errors;
    EXPECT_EQ(said[0], "Quillbox: Ctrl+Espacio no está disponible; el escritorio asignó Alt+K a la búsqueda rápida");
    EXPECT_EQ(said[1].rfind("Quillbox: no se permitió el atajo Ctrl+Espacio", 0), 0u);
    EXPECT_NE(said[2].find("solo se oye en los programas X11"), std::string::npos);
    EXPECT_EQ(std::count(backend.log.begin(), backend.log.end(), "exit 1"), 0);
}

// A second start shows none of its own windows: the running copy is asked, and the start ends.
TEST_F(StartupTest, ASecondStartHandsItselfOnAndEnds) {
    using Role = platform::InstanceClaim::Role;
    // Plain values in the table, the claim made from them in the loop: a table of objects holding
    // strings trips a false uninitialised-use warning in GCC 12 at -O3.
    const struct {
        Role role;
        bool action_done;
        std::string_view detail;
        std::string_view error;
        // Only a start that shows nothing says so through the desktop as well, with this body.
        std::string_view notified;
        bool starting = false;
    } cases[] = {
        {Role::answered, true, "", "Quillbox ya está en marcha en esta sesión; se muestra su gestor", ""},
        {Role::answered, false, "",
         "Quillbox ya está en marcha en esta sesión, pero su gestor se cerró: elige \"Salir\" en su icono de la "
         "bandeja y vuelve a abrir Quillbox para tenerlo de nuevo",
         "Quillbox ya está en marcha en esta sesión, pero su gestor se cerró. Elige \"Salir\" en su icono de la "
         "bandeja y vuelve a abrir Quillbox para tenerlo de nuevo."},
        // The running copy has not made its windows yet: it shows the manager once it has.
        {Role::answered, true, "",
         "Quillbox ya está en marcha en esta sesión y aún está arrancando; su gestor se muestra en cuanto esté listo",
         "", true},
        {Role::silent, false, "Timeout was reached",
         "Quillbox ya está en marcha en esta sesión, pero no respondió: Timeout was reached",
         "Quillbox ya está en marcha en esta sesión, pero no respondió: Timeout was reached. Espera unos segundos y "
         "vuelve a abrir Quillbox; si sigue sin responder, cierra la sesión y vuelve a entrar."},
    };
    for (const auto& c : cases) {
        app.log.clear();
        backend.notifications.clear();
        backend.claim = {c.role, c.action_done, std::string(c.detail), c.starting};
        const Ended outcome = start();
        EXPECT_EQ(outcome.status, startup_failure_status);
        EXPECT_EQ(outcome.errors, "error al arrancar Quillbox: " + std::string(c.error) + "\n");
        EXPECT_EQ(backend.log, (Log{"attach messages", "second start", "detach messages"}));
        EXPECT_EQ(backend.notifications,
                  c.notified.empty() ? Log{} : Log{"Quillbox no pudo arrancar: " + std::string(c.notified)})
            << c.error;
    }
}

// What the backend gets from the shell as data: the desktop's actions, the tray, the shortcut,
// the pages and what to do when their process ends.
TEST_F(StartupTest, TheBackendGetsItsContentAsDataAndHandlers) {
    backend.while_running = [&] {
        ASSERT_EQ(backend.desktop.activate_action, "show-manager");
        app.log.clear();
        EXPECT_TRUE(backend.run_desktop_action("show-manager", testing::at(4)));
        EXPECT_TRUE(backend.run_desktop_action("quick-search", testing::at(5)));
        EXPECT_FALSE(backend.run_desktop_action("salir", testing::at(6)));
        EXPECT_EQ(app.log, (Log{"main.show", "main.unminimize", "main.set_focus@4", "quick.is_visible",
                                "quick.show", "quick.set_focus@5"}));

        EXPECT_EQ(backend.tray_content.tooltip, "Quillbox · expansor de texto");
        ASSERT_EQ(backend.tray_content.entries.size(), 7U);
        EXPECT_EQ(backend.tray_content.entries[2].id, "open");
        EXPECT_EQ(backend.tray_content.entries[2].label, "Abrir gestor");
        EXPECT_EQ(backend.tray_content.entries[1].kind, platform::TrayEntryKind::separator);
        EXPECT_EQ(backend.shortcut.id, "quick-search");
        EXPECT_EQ(backend.shortcut.preferred_trigger, "CTRL+space");

        // The pages' process ended: both pages load again, with one line; soon after, it ends
        // again and the shell gives up, again with one line.
        app.log.clear();
        backend.pages.process_ended({"main", "quick"}, platform::PageProcessEnd::crashed);
        backend.pages.process_ended({"main", "quick"}, platform::PageProcessEnd::crashed);
        EXPECT_EQ(backend.log, (Log{"reload main", "reload quick"}));
        EXPECT_EQ(backend.pages.not_listening_reply, R"({"err":"Quillbox aún no atiende a las páginas"})");
    };
    const Ended outcome = start();
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.errors,
              "Quillbox: el proceso de las páginas terminó (se cerró inesperadamente); se cargan de nuevo\n"
              "Quillbox: el proceso de las páginas terminó (se cerró inesperadamente) otra vez, poco después de "
              "cargarlas de nuevo; no se cargan más hasta reiniciar Quillbox\n");
}

// Once the manager is closed, a desktop's show-manager says it could not.
TEST_F(StartupTest, ADesktopActionOnAClosedWindowSaysItCouldNot) {
    backend.while_running = [&] {
        app.windows.erase("main");
        EXPECT_FALSE(backend.run_desktop_action("show-manager", testing::at(4)));
        EXPECT_TRUE(backend.run_desktop_action("quick-search", testing::at(5)));
    };
    EXPECT_EQ(start().status, 0);
}

}  // namespace
}  // namespace quillbox::shell
