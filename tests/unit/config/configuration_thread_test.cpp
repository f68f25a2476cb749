/*
 * Checks how build_configuration_with runs a build callback: on a thread of its own, with a stack
 * of at least configuration_stack_size, and with the outcome handed back to the caller. A returned
 * error and a thrown exception must both arrive as a failure with status 101 whose message
 * contains the cause. build_configuration is checked for a result that validate accepts.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <stdexcept>

#include "config/configuration_thread.hpp"

namespace quillbox::config {
namespace {

TEST(BuildConfiguration, RunsOnAnotherThreadWithAnEightMebibyteStack) {
    const pthread_t caller = pthread_self();
    bool other_thread = false;
    std::size_t stack_size = 0;
    // The lambda fills the caller's locals by reference. They can be read afterwards because the
    // call returns the build's own result, so the build is over by then.
    const auto result = build_configuration_with([&]() -> std::expected<Configuration, std::string> {
        other_thread = !pthread_equal(caller, pthread_self());
        pthread_attr_t attributes;
        // If the attributes cannot be read, stack_size stays 0 and the size check below fails.
        if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
            pthread_attr_getstacksize(&attributes, &stack_size);
            pthread_attr_destroy(&attributes);
        }
        return make_configuration();
    });
    ASSERT_TRUE(result);
    EXPECT_TRUE(other_thread);
    EXPECT_GE(stack_size, configuration_stack_size);
    EXPECT_EQ(result->windows.size(), 2u);
}

TEST(BuildConfiguration, BuildsTheValidConfiguration) {
    const auto result = build_configuration();
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_TRUE(validate(*result));
    EXPECT_EQ(result->identity.product_name, "Quillbox");
}

TEST(BuildConfiguration, AFailedBuildEndsWithStatus101) {
    const auto failed = build_configuration_with([]() -> std::expected<Configuration, std::string> {
        return std::unexpected(std::string("ventanas repetidas"));
    });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().exit_status, 101);
    EXPECT_NE(failed.error().message.find("ventanas repetidas"), std::string::npos);
    // The message has to stay on one line.
    EXPECT_EQ(failed.error().message.find('\n'), std::string::npos);

    // An exception that left a thread's start function would end the process, so it has to be
    // caught on the building thread and turned into an error.
    const auto thrown = build_configuration_with([]() -> std::expected<Configuration, std::string> {
        throw std::runtime_error("sin memoria");
    });
    ASSERT_FALSE(thrown);
    EXPECT_EQ(thrown.error().exit_status, 101);
    EXPECT_NE(thrown.error().message.find("sin memoria"), std::string::npos);
}

}  // namespace
}  // namespace quillbox::config
