#include "shell/startup.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "fakes.hpp"

namespace quillbox::shell {
namespace {

using testing::FakeApplication;
using testing::FakeBackend;
using Log = std::vector<std::string>;

struct Outcome {
    int status;
    std::string errors;
};

class StartupTest : public ::testing::Test {
protected:
    Outcome start() {
        std::ostringstream errors;
        const int status = run_application(config, backend, errors);
        return {status, errors.str()};
    }
    config::Configuration config = config::make_configuration();
    FakeApplication app;
    FakeBackend backend{app};
};

TEST_F(StartupTest, CreatesMainThenQuickThenBuildsTheTrayThenRegistersTheHotkey) {
    const Outcome outcome = start();
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.errors, "");
    // The tray and the hotkey go before the bridge does, and the backend lets go of the bridge.
    EXPECT_EQ(backend.log, (Log{"attach messages", "init", "run", "create main", "create quick", "tray 16x16", "hotkey",
                                "release hotkey", "release tray", "detach messages"}));
}

TEST_F(StartupTest, ABuildFailureIsReportedAndNothingRuns) {
    backend.init_failure = "no se pudo abrir la pantalla";
    const Outcome outcome = start();
    EXPECT_EQ(outcome.status, startup_failure_status);
    EXPECT_NE(outcome.status, 0);
    EXPECT_EQ(outcome.errors, "error al arrancar Quillbox: no se pudo abrir la pantalla\n");
    EXPECT_EQ(backend.log, (Log{"attach messages", "init", "detach messages"}));
}

TEST_F(StartupTest, AReadyStepFailureNamesWhatFailedStopsThereAndEndsTheLoop) {
    struct Case {
        std::string failing_window, tray_failure, hotkey_failure;
        std::string error;
        std::string last_step;
    };
    const Case cases[] = {
        {"quick", "", "", "no se pudo crear la ventana quick: sin motor web", "create quick"},
        {"", "no se encontró el recurso \"tray icon\"", "", "falló la preparación: no se encontró el recurso \"tray icon\"",
         "tray 16x16"},
        {"", "", "Ctrl+Espacio ya lo usa otro programa", "falló la preparación: Ctrl+Espacio ya lo usa otro programa",
         "hotkey"},
    };
    for (const Case& c : cases) {
        app.log.clear();
        backend.failing_window = c.failing_window;
        backend.tray_failure = c.tray_failure;
        backend.hotkey_failure = c.hotkey_failure;
        const Outcome outcome = start();
        EXPECT_EQ(outcome.status, startup_failure_status) << c.error;
        EXPECT_EQ(outcome.errors, "error al arrancar Quillbox: " + c.error + "\n");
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
        EXPECT_EQ(backend.messages->handle_message({"main", "quillbox://localhost/index.html"},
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
    const Outcome outcome = start();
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

}  // namespace
}  // namespace quillbox::shell
