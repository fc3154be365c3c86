#include "core/runtime.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <algorithm>

namespace varnello::core {

Runtime::Runtime(Options options, Poster post_to_main)
    : work_{asio::make_work_guard(io_)}, blocking_{options.blocking_threads}, post_to_main_{
                                                                                  std::move(post_to_main)} {
    for (unsigned i = 0; i < std::max(1u, options.task_threads); ++i)
        threads_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() {
    work_.reset();
    io_.stop();
    threads_.clear();
    blocking_.join();
}

void Runtime::spawn(asio::awaitable<void> task) {
    asio::co_spawn(io_, std::move(task), asio::detached);
}

} // namespace varnello::core
