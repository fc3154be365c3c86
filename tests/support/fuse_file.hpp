/*
 * Mounts a tiny file system for tests by speaking the kernel's FUSE protocol straight over
 * /dev/fuse. The constructor opens the device, mounts it on a temporary folder and starts one
 * thread, which reads a request, picks the answer by opcode and writes it before reading the next.
 * The device descriptor doubles as the success flag: it stays negative when there is no mount, and
 * then no thread runs either. Teardown unmounts, stops and joins the thread, and closes the
 * descriptor last, so the thread doesn't poll a closed number.
 */
#pragma once

#include "support/temp_dir.hpp"

#include <fcntl.h>
#include <linux/fuse.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace varnello::testing {

// One read-only file, `clip.mp4`, on a FUSE mount answered by a thread of the test: a file system
// whose calls wait on a daemon. Closing the file waits `flush_delay` for the daemon's answer, as a
// busy or hung daemon would make it. Needs root and /dev/fuse; `mounted()` says whether it worked.
class FuseFile {
public:
    FuseFile(std::string bytes, std::chrono::milliseconds flush_delay)
        : bytes_{std::move(bytes)}, flush_delay_{flush_delay} {
        device_ = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
        if (device_ < 0)
            return;
        std::string const options = "fd=" + std::to_string(device_) + ",rootmode=40000,user_id=0,group_id=0";
        if (::mount("varnello-test", dir_.path().c_str(), "fuse", MS_NOSUID | MS_NODEV, options.c_str()) !=
            0) {
            ::close(device_);
            // Puts the flag back, so that the destructor doesn't unmount or join a thread that was
            // never started.
            device_ = -1;
            return;
        }
        daemon_ = std::thread{[this] { serve(); }};
    }
    ~FuseFile() {
        if (device_ < 0)
            return;
        ::umount2(dir_.path().c_str(), MNT_DETACH);
        // A detached unmount returns even while a file is still open, so the thread is also told
        // to stop. It looks at this flag between requests, at least every 20 ms; a flush being
        // delayed makes the join wait longer.
        stop_ = true;
        daemon_.join();
        ::close(device_);
    }
    FuseFile(FuseFile const&) = delete;
    FuseFile& operator=(FuseFile const&) = delete;

    bool mounted() const { return device_ >= 0; }
    std::filesystem::path path() const { return dir_.path() / "clip.mp4"; }

private:
    static constexpr std::uint64_t FileNode = 2;

    fuse_attr attributes(std::uint64_t node) const {
        fuse_attr attr{};
        attr.ino = node;
        attr.nlink = 1;
        attr.blksize = 4096;
        if (node == FUSE_ROOT_ID) {
            attr.mode = S_IFDIR | 0755;
        } else {
            attr.mode = S_IFREG | 0444;
            attr.size = bytes_.size();
            // Counted in 512-byte units, rounded up: 512 bytes give 1 block, 513 give 2, none give
            // 0.
            attr.blocks = (bytes_.size() + 511) / 512;
        }
        return attr;
    }

    template<typename T>
    void reply(std::uint64_t unique, T const& body) {
        reply(unique, 0, &body, sizeof body);
    }
    void reply(std::uint64_t unique, int error, void const* body = nullptr, std::size_t size = 0) {
        // Header and body share one buffer because the kernel takes each write as one whole reply,
        // whose length must match the header. Errors go out negated, and `unique` ties the reply
        // to its request.
        std::vector<char> out(sizeof(fuse_out_header) + size);
        fuse_out_header header{static_cast<std::uint32_t>(out.size()), -error, unique};
        std::memcpy(out.data(), &header, sizeof header);
        if (size > 0)
            std::memcpy(out.data() + sizeof header, body, size);
        (void)::write(device_, out.data(), out.size());
    }

    void serve() {
        // Room for the `max_write` promised in the INIT answer plus headers; the kernel refuses a
        // read into a smaller buffer.
        std::vector<char> buffer(FUSE_MIN_READ_BUFFER + (1 << 20));
        while (!stop_) {
            pollfd ready{device_, POLLIN, 0};
            if (::poll(&ready, 1, 20) <= 0)
                continue;
            ssize_t const got = ::read(device_, buffer.data(), buffer.size());
            // ENOENT here means the request was withdrawn before it was read, so the next one is
            // awaited.
            if (got < 0 && (errno == EINTR || errno == ENOENT))
                continue;
            if (got < static_cast<ssize_t>(sizeof(fuse_in_header)))
                return;
            fuse_in_header in{};
            std::memcpy(&in, buffer.data(), sizeof in);
            char const* arguments = buffer.data() + sizeof in;
            switch (in.opcode) {
            case FUSE_INIT: {
                fuse_init_out init{};
                init.major = FUSE_KERNEL_VERSION;
                init.minor = FUSE_KERNEL_MINOR_VERSION;
                init.max_write = 1 << 20;
                init.max_readahead = 1 << 20;
                reply(in.unique, init);
                break;
            }
            case FUSE_LOOKUP:
                if (std::string{arguments} != "clip.mp4") {
                    reply(in.unique, ENOENT);
                } else {
                    fuse_entry_out entry{};
                    entry.nodeid = FileNode;
                    entry.entry_valid = 60;
                    entry.attr_valid = 60;
                    entry.attr = attributes(FileNode);
                    reply(in.unique, entry);
                }
                break;
            case FUSE_GETATTR: {
                fuse_attr_out attr{};
                attr.attr_valid = 60;
                attr.attr = attributes(in.nodeid);
                reply(in.unique, attr);
                break;
            }
            case FUSE_OPEN: {
                fuse_open_out open{};
                reply(in.unique, open);
                break;
            }
            case FUSE_READ: {
                fuse_read_in read{};
                std::memcpy(&read, arguments, sizeof read);
                // Clamped to the content: with 10 bytes, a read of 4096 at offset 8 gets 2 bytes,
                // and one at offset 20 gets an empty reply, which means end of file.
                auto const start = std::min<std::uint64_t>(read.offset, bytes_.size());
                auto const count = std::min<std::uint64_t>(read.size, bytes_.size() - start);
                reply(in.unique, 0, bytes_.data() + start, count);
                break;
            }
            case FUSE_STATFS: {
                fuse_statfs_out statfs{};
                statfs.st.bsize = 4096;
                statfs.st.namelen = 255;
                reply(in.unique, statfs);
                break;
            }
            case FUSE_FLUSH:
                // The one thread sleeps here, so other requests on the mount wait as well.
                std::this_thread::sleep_for(flush_delay_);
                reply(in.unique, 0);
                break;
            case FUSE_RELEASE:
                reply(in.unique, 0);
                break;
            // Forgets take no reply by protocol. Interrupts are dropped, so an interrupted flush
            // still takes its full delay.
            case FUSE_FORGET:
            case FUSE_BATCH_FORGET:
            case FUSE_INTERRUPT:
                break;
            default:
                reply(in.unique, ENOSYS);
            }
        }
    }

    TempDir dir_;
    std::string bytes_;
    std::chrono::milliseconds flush_delay_;
    int device_ = -1;
    std::atomic<bool> stop_{false};
    std::thread daemon_;
};

} // namespace varnello::testing
