#include "platform/descriptor_limit.hpp"

#include <sys/resource.h>

namespace varnello::platform {

void raise_descriptor_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max)
        return;
    limit.rlim_cur = limit.rlim_max;
    // A refusal leaves the limit as it was, which the program works within.
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

} // namespace varnello::platform
