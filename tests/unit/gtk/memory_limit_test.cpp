// The memory limit read from the control groups, against folders laid out as the kernel's: each
// version's files, limits set above the process's own cgroup, and contents that are no limit.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/gtk/memory_limit.hpp"

namespace quillbox::gtk {
namespace {

namespace fs = std::filesystem;
// Held in 64 bits because 4096 * mib below is 4294967296, one more than 32 bits can hold.
constexpr std::uint64_t mib = 1024 * 1024;

// The final newline is optional, but other text around the digits voids the value. The last case
// exceeds 64 bits and must give no limit instead of a wrapped number; version 1's figure does fit
// in 64 bits, so an overflow check alone would not catch it.
TEST(MemoryLimit, ParsesBytesAndNothingElse) {
    const struct {
        const char* text;
        std::optional<std::uint64_t> limit;
    } cases[] = {
        {"209715200\n", 200 * mib},
        {"209715200", 200 * mib},
        {"max\n", std::nullopt},
        {"9223372036854771712\n", std::nullopt},  // version 1's "no limit"
        {"", std::nullopt},
        {"\n", std::nullopt},
        {"-1\n", std::nullopt},
        {"12 MiB\n", std::nullopt},
        {"0x100\n", std::nullopt},
        {"99999999999999999999999\n", std::nullopt},
    };
    for (const auto& each : cases) EXPECT_EQ(parse_memory_limit(each.text), each.limit) << each.text;
}

// Plays the cgroup mount with an ordinary folder, passed to cgroup_memory_limit as its root. The
// process id in the name keeps test processes running side by side apart; within one process the
// name repeats, so TearDown must empty it for the next test.
class CgroupTree : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("quillbox-cgroup-" + std::to_string(::getpid()));
        fs::create_directories(root_);
    }
    void TearDown() override { fs::remove_all(root_); }

    // Replaces what the file held. The stream is a temporary, closed at the end of its statement,
    // so the text is on file before the next lookup.
    void write(const std::string& file, const std::string& text) {
        fs::create_directories((root_ / file).parent_path());
        std::ofstream(root_ / file) << text;
    }

    fs::path root_;
};

TEST_F(CgroupTree, VersionTwoTakesTheLeastOfMaxAndHighUpTheTree) {
    const std::string self = "0::/user.slice/app.slice/quillbox.scope\n";
    EXPECT_EQ(cgroup_memory_limit(self, root_), std::nullopt);  // no files at all

    write("user.slice/app.slice/quillbox.scope/memory.max", "max\n");
    write("user.slice/app.slice/quillbox.scope/memory.high", "max\n");
    EXPECT_EQ(cgroup_memory_limit(self, root_), std::nullopt);

    // Two levels above the process's own folder, whose files both say max: the ancestor's 4 GiB
    // applies.
    write("user.slice/memory.max", "4294967296\n");
    EXPECT_EQ(cgroup_memory_limit(self, root_), 4096 * mib);
    write("user.slice/app.slice/quillbox.scope/memory.high", "314572800\n");
    EXPECT_EQ(cgroup_memory_limit(self, root_), 300 * mib);
    write("user.slice/app.slice/quillbox.scope/memory.max", "209715200\n");
    EXPECT_EQ(cgroup_memory_limit(self, root_), 200 * mib);
    // An unreadable memory.max drops out without hiding its neighbour, so memory.high's 300 MiB is
    // the least again.
    write("user.slice/app.slice/quillbox.scope/memory.max", "garbage\n");
    EXPECT_EQ(cgroup_memory_limit(self, root_), 300 * mib);
}

TEST_F(CgroupTree, VersionOneReadsTheMemoryHierarchyOnly) {
    const std::string self =
        "9:name=systemd:/\n5:devices:/\n4:cpu,memory:/box/quillbox\n1:cpu:/\n0::/\n";
    write("memory/box/quillbox/memory.limit_in_bytes", "9223372036854771712\n");
    write("memory/box/quillbox/memory.memsw.limit_in_bytes", "9223372036854771712\n");
    write("memory/memory.limit_in_bytes", "9223372036854771712\n");
    EXPECT_EQ(cgroup_memory_limit(self, root_), std::nullopt);

    write("memory/box/memory.limit_in_bytes", "524288000\n");
    EXPECT_EQ(cgroup_memory_limit(self, root_), 500 * mib);
    // The memory and swap file counts too: its 200 MiB beats the 500 MiB set on the parent folder.
    write("memory/box/quillbox/memory.memsw.limit_in_bytes", "209715200\n");
    EXPECT_EQ(cgroup_memory_limit(self, root_), 200 * mib);
    // Another hierarchy's folder of the same name is not the memory one.
    write("cpu/box/quillbox/memory.limit_in_bytes", "1048576\n");
    EXPECT_EQ(cgroup_memory_limit(self, root_), 200 * mib);
}

TEST_F(CgroupTree, LinesThatNameNoFolderAreLeftAlone) {
    write("memory.max", "1048576\n");  // what a path climbing out of the root would reach
    for (const char* self : {"", "garbage", "0::\n", "0::relative\n", "0::/../..\n", "4:memory\n"}) {
        EXPECT_EQ(cgroup_memory_limit(self, root_ / "inner"), std::nullopt) << self;
    }
}

}  // namespace
}  // namespace quillbox::gtk
