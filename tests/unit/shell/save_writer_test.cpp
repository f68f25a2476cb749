#include "shell/save_writer.hpp"

#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quillbox::shell {
namespace {

// Jobs queued behind a slow one: a keyed job runs knowing whether the job right behind it has its
// key; any other job between two keyed ones, or another key, keeps the first from being superseded.
TEST(SaveWriter, TellsAKeyedJobWhetherTheNextQueuedOneHasItsKey) {
    std::vector<std::string> ran;  // written on the writer thread only, read after drain()
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    SaveWriter writer;
    writer.submit([released] { released.wait(); });  // the disk is slow: the rest queues
    const auto keyed = [&](std::string key, std::string name) {
        writer.submit(key, [&ran, name](bool superseded) { ran.push_back(name + (superseded ? " superseded" : "")); });
    };
    keyed("main", "m1");
    keyed("main", "m2");
    keyed("main", "m3");
    keyed("quick", "q1");
    keyed("main", "m4");
    writer.submit([&ran] { ran.push_back("load"); });
    keyed("main", "m5");
    keyed("main", "m6");
    release.set_value();
    writer.drain();
    EXPECT_EQ(ran, (std::vector<std::string>{"m1 superseded", "m2 superseded", "m3", "q1", "m4", "load",
                                             "m5 superseded", "m6"}));

    // Nothing queued behind it: the newest save is never superseded.
    ran.clear();
    keyed("main", "alone");
    writer.drain();
    EXPECT_EQ(ran, std::vector<std::string>{"alone"});
}

}  // namespace
}  // namespace quillbox::shell
