#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace varnello::platform::headless {

// The driver's main thread: a queue of jobs that any thread may post and the main thread runs.
class MainQueue {
public:
    void post(std::function<void()> job);

    // Runs jobs on the calling thread, in order, until `done` holds after a job.
    void run_until(std::function<bool()> const& done);

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
};

} // namespace varnello::platform::headless
