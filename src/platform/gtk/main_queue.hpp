#pragma once

#include <atomic>
#include <cstddef>
#include <functional>

namespace varnello::platform::gtk {

// Jobs for the thread that runs the default GLib main context, from any thread, run in the order
// they were posted. It must outlive every job it posts: the window's state owns it, and the loop
// ends before that state goes.
class MainQueue {
public:
    MainQueue() = default;
    MainQueue(MainQueue const&) = delete;
    MainQueue& operator=(MainQueue const&) = delete;

    // Always through the loop, never inline, even on the main thread: callers rely on the order.
    void post(std::function<void()> job);
    // Runs `job` at once when called on the main thread while no posted job waits, else posts it;
    // either way it runs after every job posted before it. A bridge answer made on the main thread
    // then goes out without another turn of the loop, yet still after the events its command emitted.
    void run_in_order(std::function<void()> job);

private:
    // Posted jobs not yet run or dropped.
    std::atomic<std::size_t> waiting_{0};
};

} // namespace varnello::platform::gtk
