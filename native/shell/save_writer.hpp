#pragma once
// One thread that runs the store's saves, strictly in the order they were handed in, so that
// writing and flushing a large store does not hold up the UI thread, which also puts the pages'
// frames on screen.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace quillbox::shell {

class SaveWriter {
public:
    SaveWriter() = default;
    SaveWriter(const SaveWriter&) = delete;
    SaveWriter& operator=(const SaveWriter&) = delete;
    // Runs every job still waiting, then ends the thread: nothing handed in is dropped.
    ~SaveWriter();

    // Queues a job behind every earlier one. The thread starts with the first job.
    void submit(std::function<void()> job);

    // Returns once every job handed in so far has finished.
    void drain();

private:
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> jobs_;
    bool busy_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace quillbox::shell
