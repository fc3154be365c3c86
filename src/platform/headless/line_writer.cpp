#include "platform/headless/line_writer.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace varnello::platform::headless {

void LineWriter::write_line(std::string_view line) {
    std::string text{line};
    text += '\n';
    std::string_view rest = text;
    std::lock_guard lock{mutex_};
    while (!rest.empty()) {
        ssize_t const n = ::write(fd_, rest.data(), rest.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return; // the reader went away; nothing left to tell
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
}

} // namespace varnello::platform::headless
