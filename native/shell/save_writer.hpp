#pragma once
// One thread that runs the store's saves, strictly in the order they were handed in, so that
// writing and flushing a large store does not hold up the UI thread, which also puts the pages'
// frames on screen. A job handed in with a key learns whether the job right behind it in the queue
// has the same key: a save of a window's whole list followed by a newer one of the same window need
// not reach the disk, which keeps the file close behind the typing when each flush is slow.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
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
    // The same, for a job told when it runs whether the next job queued has the same key.
    void submit(std::string key, std::function<void(bool superseded)> job);

    // Returns once every job handed in so far has finished.
    void drain();

private:
    void run();

    // How long the thread waits for another job before it gives back the memory the last ones used.
    static constexpr std::chrono::milliseconds trim_after_idle{1000};

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    struct Job {
        std::string key;  // empty: never superseded, supersedes nothing
        std::function<void(bool superseded)> run;
    };
    std::deque<Job> jobs_;
    bool busy_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace quillbox::shell
