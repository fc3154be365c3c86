/*
 * Shares one open descriptor among repeated requests for the same path. An entry is reused only
 * while its device and inode match the file just found; otherwise the file is opened afresh and
 * takes the entry's place. Reuse marks an entry, and a timed sweep drops the unmarked ones and
 * clears the other marks.
 */
#include "media/detail/held_files.hpp"

#include <algorithm>
#include <chrono>

namespace varnello::media::detail {

namespace {
constexpr std::size_t MaxHeld = 16;
// A removable disk refuses to unmount while a file of it is held: at most two sweeps after the last
// request for it.
constexpr std::chrono::milliseconds SweepEvery{500};
} // namespace

asio::execution_context::id HeldFiles::id;

HeldFiles::HeldFiles(asio::execution_context& context)
    : asio::execution_context::service{context}, timer_{static_cast<asio::io_context&>(context),
                                                        [this] { return sweep(); }} {}

std::shared_ptr<core::UniqueFd const> HeldFiles::open(std::string const& path, core::FoundFile const& found) {
    auto held = std::ranges::find(held_, path, &Held::path);
    if (held != held_.end() && held->device == found.status.st_dev && held->inode == found.status.st_ino) {
        held->used = true;
        return held->fd;
    }
    auto opened = core::open_found(found);
    if (!opened)
        return nullptr;
    auto fd = std::make_shared<core::UniqueFd const>(std::move(*opened));
    // Replacing the same path's entry keeps the count; a new path at 16 entries pushes out the one
    // opened longest ago, however recently it was used.
    if (held != held_.end())
        held_.erase(held);
    else if (held_.size() == MaxHeld)
        held_.erase(held_.begin());
    held_.push_back(Held{path, found.status.st_dev, found.status.st_ino, fd});
    timer_.start(SweepEvery);
    return fd;
}

bool HeldFiles::sweep() {
    std::erase_if(held_, [](Held const& held) { return !held.used; });
    for (Held& held : held_)
        held.used = false;
    return !held_.empty();
}

} // namespace varnello::media::detail
