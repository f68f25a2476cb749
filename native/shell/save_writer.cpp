#include "shell/save_writer.hpp"

#include <utility>

#if defined(__linux__)
#include <pthread.h>
#endif
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace quillbox::shell {

SaveWriter::~SaveWriter() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
}

void SaveWriter::submit(std::function<void()> job) {
    submit({}, [job = std::move(job)](bool) { job(); });
}

void SaveWriter::submit(std::string key, std::function<void(bool superseded)> job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back({std::move(key), std::move(job)});
        if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    }
    wake_.notify_one();
}

void SaveWriter::drain() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return jobs_.empty() && !busy_; });
}

void SaveWriter::run() {
#if defined(__linux__)
    pthread_setname_np(pthread_self(), "quillbox-saves");
#endif
    const auto has_work = [this] { return stopping_ || !jobs_.empty(); };
    std::unique_lock lock(mutex_);
    [[maybe_unused]] bool untrimmed = false;
    for (;;) {
#if defined(__GLIBC__)
        // A save at ten thousand snippets passes through buffers of megabytes, which this thread's
        // heap keeps. They go back once no save has come for a while: trimmed after every save, the
        // next one would fault them all in again (some 2,800 pages a save at typing pace).
        if (untrimmed && !wake_.wait_for(lock, trim_after_idle, has_work)) {
            lock.unlock();
            malloc_trim(0);
            lock.lock();
            untrimmed = false;
            continue;
        }
#endif
        wake_.wait(lock, has_work);
        if (jobs_.empty()) return;  // stopping, and nothing left
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        const bool superseded = !job.key.empty() && !jobs_.empty() && jobs_.front().key == job.key;
        busy_ = true;
        lock.unlock();
        job.run(superseded);
        job.run = nullptr;  // what it held goes before the memory is given back
        lock.lock();
        busy_ = false;
        untrimmed = true;
        if (jobs_.empty()) idle_.notify_all();
    }
}

}  // namespace quillbox::shell
