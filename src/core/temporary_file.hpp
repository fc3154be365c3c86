#pragma once

#include "core/error.hpp"
#include "core/unique_fd.hpp"

#include <sys/types.h>

#include <string>
#include <string_view>

namespace varnello::core {

// Flushes the written file `fd` to disk, renames `temporary` over `target` and flushes the folder, so
// that a crash leaves either the old file or the whole new one, under its name. A folder that can't be
// flushed is not a failure: the file is already in place. Failures carry the system's text.
Result<void> flush_and_rename(UniqueFd fd, std::string const& temporary, std::string const& target);

// A new file beside the one it will replace (in the same folder, so the rename stays on one file
// system). It is removed again unless it was moved into place, and locked (flock) while it is open,
// so that a sweep for the leftovers of killed runs passes it over.
class TemporaryFile {
public:
    // Named ".<target's name>.<tag>-<random>", open for writing and reading back, created with `mode`
    // less the process's umask.
    static Result<TemporaryFile> beside(std::string const& target, std::string_view tag, mode_t mode = 0666);

    // Removes the files `beside` named for `target` and `tag` that no open TemporaryFile holds: what
    // runs that were killed before they could remove their own left behind. Only regular files of this
    // user go; anything that can't be removed stays.
    static void remove_leftovers(std::string const& target, std::string_view tag);

    TemporaryFile(TemporaryFile&& other) noexcept;
    TemporaryFile& operator=(TemporaryFile&&) = delete;
    ~TemporaryFile();

    int fd() const noexcept { return fd_.get(); }

    // flush_and_rename over `target`.
    Result<void> move_over(std::string const& target) &&;

private:
    TemporaryFile(UniqueFd fd, std::string path) : fd_{std::move(fd)}, path_{std::move(path)} {}

    UniqueFd fd_;
    std::string path_; // empty once it is in place
};

} // namespace varnello::core
