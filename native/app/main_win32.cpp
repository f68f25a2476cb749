// Quillbox's entry point on Windows: configuration, then the Win32 backend and the shell's start-up
// sequence. A program of the Windows subsystem has no visible standard error: it writes to the
// console of the program that started it when there is one, and shows a start-up failure as a
// notification-area balloon.
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "app/system_backend.hpp"
#include "config/configuration_thread.hpp"
#include "config/packed_assets.hpp"
#include "platform/win32/balloon.hpp"
#include "shell/startup.hpp"

namespace {

void attach_parent_console() {
    // Standard error already goes somewhere (a redirection, or wine's terminal): keep it.
    const HANDLE current = ::GetStdHandle(STD_ERROR_HANDLE);
    if (current != nullptr && current != INVALID_HANDLE_VALUE) return;
    if (!::AttachConsole(ATTACH_PARENT_PROCESS)) return;
    FILE* ignored = nullptr;
    ::freopen_s(&ignored, "CONOUT$", "w", stderr);
    ::freopen_s(&ignored, "CONOUT$", "w", stdout);
    std::ios::sync_with_stdio(true);
}

}  // namespace

int main() {
    using namespace quillbox;
    attach_parent_console();
    // Built on its own large-stack thread; a failure ends the program with its own status.
    auto configuration = config::build_configuration();
    if (!configuration) {
        std::cerr << configuration.error().message << '\n';
        win32::show_balloon("Quillbox", configuration.error().message);
        return configuration.error().exit_status;
    }
    app::SystemBackend backend(*configuration);
    // Start-up failures also reach the user through the backend's balloon.
    return shell::run_application(*configuration, config::embedded_page_assets(), backend, std::cerr);
}
