#pragma once

#include <signal.h>
#include <sys/resource.h>

#include <cstddef>

namespace varnello::testing {

// While it lives, writes past `bytes` into any file fail with EFBIG ("File too large"), as on a full
// disk; this works for root too, which folder permissions don't stop.
class FileSizeLimit {
public:
    explicit FileSizeLimit(std::size_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        previous_ = ::signal(SIGXFSZ, SIG_IGN);
        rlimit const limited{bytes, old_.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        ::signal(SIGXFSZ, previous_);
    }
    FileSizeLimit(FileSizeLimit const&) = delete;
    FileSizeLimit& operator=(FileSizeLimit const&) = delete;

private:
    rlimit old_{};
    sighandler_t previous_ = SIG_DFL;
};

} // namespace varnello::testing
