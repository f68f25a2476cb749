#pragma once
// The tasks posted to the UI thread (PageHost::post_to_ui), run in the order posted: a backend
// gives it a way to wake its loop and calls run() when woken.
#include <deque>
#include <functional>
#include <mutex>
#include <utility>

namespace quillbox::platform {

class UiQueue {
public:
    // `wake` asks the UI loop to call run() once, soon; it is called from any thread, at most once
    // for every run().
    explicit UiQueue(std::function<void()> wake) : wake_(std::move(wake)) {}
    UiQueue(const UiQueue&) = delete;
    UiQueue& operator=(const UiQueue&) = delete;

    void post(std::function<void()> task) {
        bool wake = false;
        {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
            wake = !woken_;
            woken_ = true;
        }
        if (wake) wake_();
    }

    // On the UI thread: every task posted so far. Those posted meanwhile wake the loop again.
    void run() {
        std::deque<std::function<void()>> now;
        {
            std::lock_guard lock(mutex_);
            now.swap(tasks_);
            woken_ = false;
        }
        for (auto& task : now) task();
    }

private:
    std::function<void()> wake_;
    std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;
    bool woken_ = false;
};

}  // namespace quillbox::platform
