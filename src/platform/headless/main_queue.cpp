/*
 * Hands jobs from the threads that post them to the one thread that runs them, first in, first
 * out.
 */
#include "platform/headless/main_queue.hpp"

namespace varnello::platform::headless {

void MainQueue::post(std::function<void()> job) {
    {
        std::lock_guard lock{mutex_};
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void MainQueue::run_until(std::function<bool()> const& done) {
    while (!done()) {
        std::function<void()> job;
        {
            std::unique_lock lock{mutex_};
            wake_.wait(lock, [this] { return !jobs_.empty(); });
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // Run with the mutex released, so a job may itself call post.
        job();
    }
}

} // namespace varnello::platform::headless
