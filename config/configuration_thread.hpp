#pragma once
// Start-up's way to the configuration: built on its own thread with an 8 MiB stack, since the
// build is one long run of straight-line code, while the calling thread waits.
#include <expected>
#include <functional>
#include <string>

#include "config/configuration.hpp"

namespace quillbox::config {

struct ConfigurationFailure {
    std::string message;  // one line for the standard error stream
    int exit_status = 101;
};

inline constexpr std::size_t configuration_stack_size = 8 * 1024 * 1024;

// make_configuration followed by validate, on the large-stack thread. Fails with
// "unable to create thread with 8MiB stack" when the thread can't start, or with a message
// saying the build failed; both end the process with exit_status.
std::expected<Configuration, ConfigurationFailure> build_configuration();

// The same with any builder, for tests of the thread and its failures.
std::expected<Configuration, ConfigurationFailure> build_configuration_with(
    const std::function<std::expected<Configuration, std::string>()>& builder);

}  // namespace quillbox::config
