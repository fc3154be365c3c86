#include "transfer/read_range.hpp"

#include "core/runtime.hpp"
#include "transfer/file_range.hpp"
#include "transfer/upload.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <memory>

namespace varnello::transfer {

namespace {

// Open ranges that count against MaxOpenRanges.
std::atomic<std::size_t> open_ranges{0};

// Takes a place for one more open range; false when every place is taken.
bool take_range_place() {
    if (open_ranges.fetch_add(1) < MaxOpenRanges)
        return true;
    open_ranges.fetch_sub(1);
    return false;
}

// A range that gives its place back when the last holder of its answer lets it go.
struct CountedRange {
    core::FileBytes range;
    ~CountedRange() { open_ranges.fetch_sub(1); }
};

core::Answer counted_range(core::FileBytes range) {
    auto counted = std::make_shared<CountedRange>(std::move(range));
    return core::Answer::file_bytes({counted, &counted->range});
}

// Built outside the coroutine: GCC 12 mishandles lambdas that capture a coroutine's parameters.
std::function<core::Result<core::Answer>()> read_job(std::string path, std::uint64_t offset,
                                                     std::uint64_t len) {
    return [path = std::move(path), offset, len]() mutable -> core::Result<core::Answer> {
        auto fd = TRY(open_for_reading(path));
        struct stat info {};
        if (::fstat(fd.get(), &info) != 0)
            return std::unexpected(core::Error::os(errno));
        auto const size = static_cast<std::uint64_t>(info.st_size);
        auto const first = std::min(offset, size);
        auto const count = std::min(len, size - first);
        TRY(seek_to(fd.get(), first));
        // Never read into memory instead: answers nobody takes would pile up there.
        if (count >= DeferredReadBytes) {
            if (!take_range_place())
                return std::unexpected(core::Error::failed(
                    "too many reads are waiting to be taken; take the earlier ones first"));
            return counted_range({std::move(fd), first, count, std::move(path)});
        }
        std::string bytes;
        TRY(read_exact(fd.get(), first, static_cast<std::size_t>(count), bytes, path));
        return core::Answer::bytes(std::move(bytes));
    };
}

} // namespace

asio::awaitable<core::Result<core::Answer>> vn_read(core::Runtime& runtime, std::string path,
                                                    std::uint64_t offset, std::uint64_t len) {
    if (len > MaxPieceBytes)
        co_return std::unexpected(core::Error::argument("a read is at most 67108864 bytes"));
    co_return co_await runtime.run_blocking(read_job(std::move(path), offset, len));
}

core::Result<core::Answer> read_file_bytes(core::FileBytes const& range) {
    std::string bytes;
    TRY(read_exact(range.fd.get(), range.offset, static_cast<std::size_t>(range.count), bytes, range.path));
    return core::Answer::bytes(std::move(bytes));
}

} // namespace varnello::transfer
