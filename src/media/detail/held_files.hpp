#pragma once

#include "core/open_file.hpp"
#include "core/unique_fd.hpp"
#include "media/detail/busy_timer.hpp"

#include <asio/io_context.hpp>

#include <memory>
#include <string>
#include <vector>

namespace varnello::media::detail {

// Files a lane opened lately, kept open a second at most: the page asks for the same clip again and
// again, and an open and a close are two of the few system calls a request makes. A held file serves
// only while the name still leads to it (compared by identity with what the name's handle shows),
// and one unused for a whole sweep is closed, so a deleted clip's space soon comes back. Only files
// the fast open found, on local disks, whose close never waits. Belongs to the lane's context, and
// runs on its one thread only.
class HeldFiles : public asio::execution_context::service {
public:
    using key_type = HeldFiles;
    static asio::execution_context::id id;

    explicit HeldFiles(asio::execution_context& context);

    // The file `found` at `path`, open for reading: the one held, or opened now and held.
    std::shared_ptr<core::UniqueFd const> open(std::string const& path, core::FoundFile const& found);

private:
    struct Held {
        std::string path;
        dev_t device = 0;
        ino_t inode = 0;
        std::shared_ptr<core::UniqueFd const> fd;
        bool used = true;
    };

    void shutdown() override {}
    // Closes what went unused since the last sweep: whether any file is left held.
    bool sweep();

    BusyTimer timer_;
    std::vector<Held> held_; // oldest first
};

} // namespace varnello::media::detail
