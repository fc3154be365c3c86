#include "platform/gtk/main_queue.hpp"

#include <glib.h>

#include <memory>

namespace varnello::platform::gtk {

namespace {

struct Posted {
    std::function<void()> job;
    std::atomic<std::size_t>& waiting;
};

} // namespace

void MainQueue::post(std::function<void()> job) {
    // Counted before the source is attached: the main thread must never see none waiting while one is.
    waiting_.fetch_add(1);
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            static_cast<Posted*>(data)->job();
            return G_SOURCE_REMOVE;
        },
        std::make_unique<Posted>(Posted{std::move(job), waiting_}).release(),
        // Once the job has run, or when its source goes unrun.
        [](gpointer data) {
            std::unique_ptr<Posted> const posted{static_cast<Posted*>(data)};
            posted->waiting.fetch_sub(1);
        });
    g_source_attach(source, nullptr);
    g_source_unref(source);
}

void MainQueue::run_in_order(std::function<void()> job) {
    if (waiting_.load() == 0 && g_main_context_is_owner(g_main_context_default()))
        return job();
    post(std::move(job));
}

} // namespace varnello::platform::gtk
