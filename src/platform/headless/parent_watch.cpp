#include "platform/headless/parent_watch.hpp"

#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>

namespace varnello::platform::headless {

void end_with_parent() {
    pid_t const parent = ::getppid();
    if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0)
        return;
    // The parent may have ended before the request was in place; then no signal comes.
    if (::getppid() != parent)
        ::raise(SIGTERM);
}

} // namespace varnello::platform::headless
