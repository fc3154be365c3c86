#pragma once

#include <functional>

namespace varnello::platform::gtk {

// Runs a job on the main thread after every job posted before it: at once when it can.
using OnMain = std::function<void(std::function<void()>)>;

} // namespace varnello::platform::gtk
