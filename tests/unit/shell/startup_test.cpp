#include "shell/startup.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "fakes.hpp"

namespace quillbox::shell {
namespace {

class FakeBackend final : public platform::Backend {
public:
    std::vector<std::string> log;
    std::string init_failure;
    std::string failing_window;
    int exit_status = 0;

    platform::Status init() override {
        log.push_back("init");
        if (!init_failure.empty()) return std::unexpected(init_failure);
        return {};
    }
    platform::Status create_window(const config::WindowDefinition& definition) override {
        log.push_back("create " + definition.label);
        if (definition.label == failing_window) return std::unexpected(std::string("sin motor web"));
        return {};
    }
    int run(std::function<void()> on_ready) override {
        log.push_back("run");
        on_ready();
        return exit_status;
    }
    platform::Window* find_window(std::string_view) override { return nullptr; }
    platform::Status emit_event(std::string_view, const nlohmann::json&) override { return {}; }
    void request_exit(int status) override {
        log.push_back("exit " + std::to_string(status));
        exit_status = status;
    }
    platform::ActivationTime current_server_time() override { return 0; }
};

struct Outcome {
    int status;
    std::string errors;
};

class StartupTest : public ::testing::Test {
protected:
    Outcome start(platform::Status hook_result = {}) {
        std::ostringstream errors;
        const int status = run_application(config, backend, [&] {
            backend.log.push_back("setup hook");
            return hook_result;
        }, errors);
        return {status, errors.str()};
    }
    config::Configuration config = config::make_configuration();
    FakeBackend backend;
};

TEST_F(StartupTest, CreatesMainThenQuickThenRunsTheSetupHook) {
    const Outcome outcome = start();
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.errors, "");
    EXPECT_EQ(backend.log, (std::vector<std::string>{"init", "run", "create main", "create quick", "setup hook"}));
}

TEST_F(StartupTest, ABuildFailureIsReportedAndNothingRuns) {
    backend.init_failure = "no se pudo abrir la pantalla";
    const Outcome outcome = start();
    EXPECT_EQ(outcome.status, startup_failure_status);
    EXPECT_NE(outcome.status, 0);
    EXPECT_EQ(outcome.errors, "error al arrancar Quillbox: no se pudo abrir la pantalla\n");
    EXPECT_EQ(backend.log, (std::vector<std::string>{"init"}));
}

TEST_F(StartupTest, AReadyStepFailureNamesWhatFailedAndEndsTheLoop) {
    backend.failing_window = "quick";
    Outcome outcome = start();
    EXPECT_EQ(outcome.status, startup_failure_status);
    EXPECT_EQ(outcome.errors, "error al arrancar Quillbox: no se pudo crear la ventana quick: sin motor web\n");
    EXPECT_EQ(backend.log, (std::vector<std::string>{"init", "run", "create main", "create quick", "exit 1"}));

    backend = FakeBackend{};
    outcome = start(std::unexpected(std::string("Ctrl+Espacio ya está registrado")));
    EXPECT_EQ(outcome.status, startup_failure_status);
    EXPECT_EQ(outcome.errors, "error al arrancar Quillbox: falló la preparación: Ctrl+Espacio ya está registrado\n");
    EXPECT_EQ(backend.log.back(), "exit 1");
}

}  // namespace
}  // namespace quillbox::shell
