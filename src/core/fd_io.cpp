/*
 * Loops over write(2) until the view is empty; after an error other than EINTR, bytes already
 * written stay written and their number isn't reported.
 */
#include "core/fd_io.hpp"

#include <unistd.h>

#include <cerrno>

namespace varnello::core {

Result<void> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t const n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(Error::os(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

} // namespace varnello::core
