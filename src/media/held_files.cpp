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
    : asio::execution_context::service{context}, timer_{static_cast<asio::io_context&>(context)} {}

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
    if (held != held_.end())
        held_.erase(held);
    else if (held_.size() == MaxHeld)
        held_.erase(held_.begin());
    held_.push_back(Held{path, found.status.st_dev, found.status.st_ino, fd});
    if (!sweeping_) {
        sweeping_ = true;
        timer_.expires_after(SweepEvery);
        timer_.async_wait([this](asio::error_code) { sweep(); });
    }
    return fd;
}

void HeldFiles::sweep() {
    std::erase_if(held_, [](Held const& held) { return !held.used; });
    for (Held& held : held_)
        held.used = false;
    if (held_.empty()) {
        sweeping_ = false;
        return;
    }
    timer_.expires_after(SweepEvery);
    timer_.async_wait([this](asio::error_code) { sweep(); });
}

} // namespace varnello::media::detail
