#include "platform/ui_queue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace quillbox::platform {
namespace {

// The loop wakes once for any number of posts before it runs them; what a task posts while the
// queue runs wakes it again and runs after everything posted before.
TEST(UiQueue, RunsTasksInTheOrderPostedAndWakesTheLoopOncePerRun) {
    int wakes = 0;
    UiQueue queue([&] { ++wakes; });
    std::vector<std::string> ran;
    queue.post([&] { ran.push_back("a"); });
    queue.post([&] {
        ran.push_back("b");
        queue.post([&] { ran.push_back("d"); });
    });
    queue.post([&] { ran.push_back("c"); });
    EXPECT_EQ(wakes, 1);
    queue.run();
    EXPECT_EQ(ran, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(wakes, 2);
    queue.run();
    EXPECT_EQ(ran, (std::vector<std::string>{"a", "b", "c", "d"}));
    queue.run();  // woken for nothing: runs nothing
    EXPECT_EQ(ran.size(), 4u);
}

// Posts from other threads while the UI thread runs the queue: none is lost, each thread's in its
// order, and the loop is never left unwoken with tasks waiting.
TEST(UiQueue, TasksPostedFromOtherThreadsAllRunInEachThreadsOrder) {
    std::atomic<int> wakes{0};
    UiQueue queue([&] { wakes.fetch_add(1); });
    constexpr int threads = 4;
    constexpr int each = 2000;
    std::vector<std::vector<int>> seen(threads);
    std::vector<std::thread> posters;
    for (int t = 0; t < threads; ++t) {
        posters.emplace_back([&, t] {
            for (int n = 0; n < each; ++n) queue.post([&seen, t, n] { seen[static_cast<std::size_t>(t)].push_back(n); });
        });
    }
    int runs = 0;
    std::size_t total = 0;
    while (total < threads * each) {
        // Run only when woken, as a loop does.
        if (wakes.load() > runs) {
            ++runs;
            queue.run();
        } else {
            std::this_thread::yield();
        }
        total = 0;
        for (const auto& list : seen) total += list.size();
    }
    for (auto& poster : posters) poster.join();
    for (const auto& list : seen) {
        ASSERT_EQ(list.size(), static_cast<std::size_t>(each));
        for (int n = 0; n < each; ++n) ASSERT_EQ(list[static_cast<std::size_t>(n)], n);
    }
}

}  // namespace
}  // namespace quillbox::platform
