#pragma once

#include <mutex>
#include <string_view>

namespace varnello::platform::headless {

// Writes whole lines to a file descriptor; lines from different threads never mix.
class LineWriter {
public:
    explicit LineWriter(int fd) : fd_{fd} {}

    void write_line(std::string_view line);

private:
    std::mutex mutex_;
    int fd_;
};

} // namespace varnello::platform::headless
