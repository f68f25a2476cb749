/*
 * Runs a builder on a POSIX thread with an enlarged stack and returns its outcome as a value.
 * build_configuration supplies a builder that chains make_configuration and validate;
 * build_configuration_with keeps the Job in its own frame, and run_job fills it in. Errors and
 * exceptions from the builder become a ConfigurationFailure.
 */
#include "config/configuration_thread.hpp"

#include <pthread.h>

#include <exception>
#include <optional>
#include <utility>

namespace quillbox::config {
namespace {

struct Job {
    const std::function<std::expected<Configuration, std::string>()>* builder;
    std::optional<std::expected<Configuration, std::string>> result;
};

void* run_job(void* argument) {
    auto* job = static_cast<Job*>(argument);
    // Nothing may unwind out of a thread start routine.
    try {
        job->result = (*job->builder)();
    } catch (const std::exception& error) {
        job->result = std::unexpected(std::string(error.what()));
    } catch (...) {
        job->result = std::unexpected(std::string("error desconocido"));
    }
    return nullptr;
}

ConfigurationFailure build_failed(const std::string& cause) {
    return {"no se pudo construir la configuración de Quillbox: " + cause, 101};
}

}  // namespace

std::expected<Configuration, ConfigurationFailure> build_configuration_with(
    const std::function<std::expected<Configuration, std::string>()>& builder) {
    const ConfigurationFailure no_thread{"unable to create thread with 8MiB stack", 101};
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return std::unexpected(no_thread);
    Job job{&builder, std::nullopt};
    pthread_t thread;
    // If the size is refused, && skips pthread_create, so the builder never runs on a default
    // stack.
    const bool started = pthread_attr_setstacksize(&attributes, configuration_stack_size) == 0 &&
                         pthread_create(&thread, &attributes, run_job, &job) == 0;
    pthread_attr_destroy(&attributes);
    if (!started) return std::unexpected(no_thread);
    // The join must come before job is read or leaves scope: the thread writes into this frame,
    // and the wait is what makes sharing it without a lock correct.
    if (pthread_join(thread, nullptr) != 0 || !job.result) return std::unexpected(build_failed("el hilo no terminó"));
    if (!*job.result) return std::unexpected(build_failed(job.result->error()));
    // The first * opens the optional, the second the expected.
    return std::move(**job.result);
}

std::expected<Configuration, ConfigurationFailure> build_configuration() {
    return build_configuration_with([]() -> std::expected<Configuration, std::string> {
        Configuration configuration = make_configuration();
        if (auto valid = validate(configuration); !valid) return std::unexpected(valid.error());
        return configuration;
    });
}

}  // namespace quillbox::config
