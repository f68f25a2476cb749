// The start-up probe that decides whether the pages run in WebKit's sandbox, against stand-ins for
// bwrap: a missing one, one the system refuses namespaces to, one that works.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/gtk/web_sandbox.hpp"

namespace quillbox::gtk {
namespace {

namespace fs = std::filesystem;

class WebSandboxProbe : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("quillbox-sandbox-" + std::to_string(::getpid()));
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    std::string program(const std::string& name, const std::string& script) {
        const fs::path path = folder_ / name;
        std::ofstream(path) << "#!/bin/sh\n" << script << "\n";
        ::chmod(path.c_str(), 0755);
        return path.string();
    }

    fs::path folder_;
};

TEST_F(WebSandboxProbe, SaysWhyNotOrNothing) {
    const std::string proxy = program("proxy", "exit 0");
    const std::string refused = program("refused",
        "echo 'bwrap: setting up uid map: Permission denied' >&2\necho 'second line' >&2\nexit 1");
    const std::string silent = program("silent", "exit 1");
    const std::string missing = (folder_ / "missing").string();
    struct Case {
        std::string bwrap, proxy;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {program("works", "exit 0"), proxy, std::nullopt},
        {missing, proxy, "no se encuentra " + missing},
        {program("works", "exit 0"), missing, "no se encuentra " + missing},
        // bwrap's own first line when it cannot make the namespaces, else a sentence of ours.
        {refused, proxy, "bwrap: setting up uid map: Permission denied"},
        {silent, proxy, silent + " no pudo aislar un proceso"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(web_sandbox_unavailable(c.bwrap.c_str(), c.proxy.c_str()), c.expected) << c.bwrap;
    }
}

TEST_F(WebSandboxProbe, AProgramThatCannotRunIsNamedWithTheReason) {
    const fs::path plain = folder_ / "not-executable";
    std::ofstream(plain) << "#!/bin/sh\nexit 0\n";
    const std::string proxy = program("proxy", "exit 0");
    // Not even root may run a file without an execute bit.
    const auto said = web_sandbox_unavailable(plain.c_str(), proxy.c_str());
    ASSERT_TRUE(said);
    EXPECT_EQ(*said, plain.string() + ": Permission denied");
}

}  // namespace
}  // namespace quillbox::gtk
