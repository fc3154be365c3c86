#include "platform/headless/line_writer.hpp"

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace varnello::platform::headless {

void LineWriter::write_line(std::string_view line) {
    // The line and its end go out together without copying the line, which may be large.
    char newline = '\n';
    iovec parts[2] = {{const_cast<char*>(line.data()), line.size()}, {&newline, 1}};
    iovec* next = parts;
    int count = 2;
    std::lock_guard lock{mutex_};
    while (count > 0) {
        ssize_t n = ::writev(fd_, next, count);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return; // the reader went away; nothing left to tell
        while (count > 0 && static_cast<std::size_t>(n) >= next->iov_len) {
            n -= static_cast<ssize_t>(next->iov_len);
            ++next;
            --count;
        }
        if (count > 0) {
            next->iov_base = static_cast<char*>(next->iov_base) + n;
            next->iov_len -= static_cast<std::size_t>(n);
        }
    }
}

} // namespace varnello::platform::headless
