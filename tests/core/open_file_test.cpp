#include "core/open_file.hpp"

#include "support/temp_dir.hpp"

#include <fcntl.h>
#include <linux/fuse.h>
#include <linux/loop.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace varnello {
namespace {

// The fast open as the media server makes it: the file found, then opened.
std::optional<core::UniqueFd> open_found_now(std::string const& path, struct stat* status = nullptr) {
    auto found = core::find_regular_file_now(path);
    if (!found)
        return std::nullopt;
    if (status)
        *status = found->status;
    return core::open_found(*found);
}

// The same, tried for up to a second: a lookup from the cache alone gives up when a mount changes
// under it (other tests mount file systems meanwhile), and the server then opens on the pool. Only a
// steady refusal is a fault.
std::optional<core::UniqueFd> open_found_steadily(std::string const& path, struct stat* status = nullptr) {
    auto fd = open_found_now(path, status);
    for (int tries = 0; !fd && tries < 500; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds{2});
        fd = open_found_now(path, status);
    }
    return fd;
}

// Opening on the I/O thread gives the same file as opening on a pool thread, and refuses, without
// waiting, whatever that would refuse or might wait on.
TEST(OpenRegularFileNowTest, OpensOnlyWhatCannotWait) {
    testing::TempDir dir;
    auto const file = dir.path() / "clip.mp4";
    std::ofstream{file, std::ios::binary} << "0123456789";
    ASSERT_EQ(::mkfifo((dir.path() / "pipe").c_str(), 0600), 0);
    std::filesystem::create_directory(dir.path() / "folder");
    std::filesystem::create_symlink(dir.path() / "pipe", dir.path() / "link-to-pipe");
    std::filesystem::create_symlink(file, dir.path() / "link-to-clip");

    for (auto const& name : {file, dir.path() / "link-to-clip"}) {
        SCOPED_TRACE(name);
        // Opened first where waiting is allowed, as the server does when the fast open gives up: the
        // lookup is cached from here on, the mount known for a local disk's, and a link's access time
        // brought up to date. A walk from the cache alone can't write it, so it gives up on a link
        // whose access time is due.
        struct stat slow {};
        auto const opened = core::open_regular_file(name.string(), &slow);
        ASSERT_TRUE(opened);
        ASSERT_TRUE(core::on_local_disk(opened->get()));
        struct stat now {};
        auto fd = open_found_steadily(name.string(), &now);
        ASSERT_TRUE(fd);
        EXPECT_EQ(core::file_id(now), core::file_id(slow));
        EXPECT_EQ(now.st_size, 10);
        char bytes[4];
        EXPECT_EQ(::pread(fd->get(), bytes, sizeof bytes, 6), 4);
        EXPECT_EQ(std::string(bytes, 4), "6789");
        EXPECT_TRUE(core::on_local_disk(fd->get()));
    }
    // Kept by the kernel in memory or made up by it: not a disk's.
    for (char const* elsewhere : {"/proc/self/status", "/dev/null"}) {
        core::UniqueFd fd{::open(elsewhere, O_RDONLY | O_CLOEXEC)};
        ASSERT_TRUE(fd);
        EXPECT_FALSE(core::on_local_disk(fd.get())) << elsewhere;
    }

    for (std::string const& refused :
         {(dir.path() / "pipe").string(), (dir.path() / "link-to-pipe").string(),
          (dir.path() / "folder").string(), (dir.path() / "missing").string(),
          file.string() + std::string{"\0x", 2}, std::string{"/dev/null"},
          // A file system the kernel can't vouch for: its files may be another process's answers.
          std::string{"/proc/self/status"}}) {
        SCOPED_TRACE(refused);
        EXPECT_FALSE(open_found_now(refused));
    }
}

// A child forked without exec opens the file it names, not whatever its parent holds under the
// number of the child's own handle.
TEST(OpenRegularFileNowTest, AForkedChildOpensItsOwnFile) {
    testing::TempDir dir;
    auto const clip = dir.path() / "clip.mp4";
    auto const other = dir.path() / "other.mp4";
    std::ofstream{clip, std::ios::binary} << "clip bytes";
    std::ofstream{other, std::ios::binary} << "other bytes";
    auto const opened = core::open_regular_file(clip.string());
    ASSERT_TRUE(opened);
    ASSERT_TRUE(core::on_local_disk(opened->get()));
    ASSERT_TRUE(open_found_steadily(clip.string())); // taken by the parent first

    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    core::UniqueFd const go_read{ends[0]};
    core::UniqueFd const go_write{ends[1]};
    pid_t const child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        char byte = 0;
        (void)::read(go_read.get(), &byte, 1);
        auto const fd = open_found_steadily(clip.string());
        char bytes[16];
        ssize_t const got = fd ? ::pread(fd->get(), bytes, sizeof bytes, 0) : 0;
        std::string_view const read{bytes, static_cast<std::size_t>(std::max<ssize_t>(got, 0))};
        // Refused is right too: the server then opens on the pool.
        ::_exit(!fd || read == "clip bytes" ? 0 : 1);
    }
    // The lowest free number, which the child's handle gets too.
    core::UniqueFd const held{::open(other.c_str(), O_RDONLY | O_CLOEXEC)};
    (void)::write(go_write.get(), "x", 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(held);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child read another file than it named";
}

// A user file system whose daemon answers lookups but never a question about the file system itself:
// the name is in the lookup cache, yet nothing on the I/O thread may wait for that daemon.
constexpr int CantMount = 77;
constexpr int Waited = 78;

void reply(int device, fuse_in_header const& in, void const* body, std::size_t size, int error = 0) {
    std::vector<char> out(sizeof(fuse_out_header) + size);
    fuse_out_header const head{static_cast<std::uint32_t>(out.size()), -error, in.unique};
    std::memcpy(out.data(), &head, sizeof head);
    if (size > 0)
        std::memcpy(out.data() + sizeof head, body, size);
    (void)::write(device, out.data(), out.size());
}

void serve_silent_statfs(int device) {
    std::vector<char> buffer(1 << 17);
    for (;;) {
        ssize_t const got = ::read(device, buffer.data(), buffer.size());
        if (got < static_cast<ssize_t>(sizeof(fuse_in_header)))
            return;
        fuse_in_header in{};
        std::memcpy(&in, buffer.data(), sizeof in);
        fuse_attr attr{};
        attr.ino = in.nodeid == FUSE_ROOT_ID ? FUSE_ROOT_ID : 2;
        attr.mode = in.nodeid == FUSE_ROOT_ID ? S_IFDIR | 0755 : S_IFREG | 0644;
        attr.size = in.nodeid == FUSE_ROOT_ID ? 0 : 10;
        attr.nlink = 1;
        if (in.opcode == FUSE_INIT) {
            fuse_init_out init{};
            init.major = FUSE_KERNEL_VERSION;
            init.minor = FUSE_KERNEL_MINOR_VERSION;
            init.max_write = 4096;
            reply(device, in, &init, sizeof init);
        } else if (in.opcode == FUSE_LOOKUP) {
            fuse_entry_out entry{};
            entry.nodeid = 2;
            entry.entry_valid = entry.attr_valid = 3600;
            entry.attr = attr;
            entry.attr.ino = 2;
            entry.attr.mode = S_IFREG | 0644;
            entry.attr.size = 10;
            reply(device, in, &entry, sizeof entry);
        } else if (in.opcode == FUSE_GETATTR) {
            fuse_attr_out out{};
            out.attr_valid = 3600;
            out.attr = attr;
            reply(device, in, &out, sizeof out);
        } else if (in.opcode != FUSE_STATFS) {
            reply(device, in, nullptr, 0, ENOSYS);
        }
    }
}

// Mounts the file system in a mount namespace of its own, on `block_device` when given (as ntfs-3g
// mounts a disk), serves it, and has another process open a file on it. A process waiting on the daemon
// can't even be killed, so the daemon gives up the mount (and with it the wait) when the open takes too
// long. Exits 0 when the open was refused at once.
[[noreturn]] void open_on_silent_mount(std::filesystem::path const& mount_point,
                                       std::string const& block_device) {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        ::_exit(CantMount);
    int const device = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    std::string options = "fd=" + std::to_string(device) + ",rootmode=40000,user_id=0,group_id=0";
    if (!block_device.empty())
        options += ",blksize=4096";
    if (device < 0 ||
        ::mount(block_device.empty() ? "test" : block_device.c_str(), mount_point.c_str(),
                block_device.empty() ? "fuse" : "fuseblk", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
        ::_exit(CantMount);
    pid_t const opener = ::fork();
    if (opener == 0) {
        ::close(device);
        struct stat info {};
        auto const clip = (mount_point / "clip").string();
        if (::stat(clip.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            ::_exit(CantMount);
        ::_exit(open_found_now(clip) ? 1 : 0);
    }
    std::thread{serve_silent_statfs, device}.detach();
    auto const give_up = std::chrono::steady_clock::now() + std::chrono::seconds{20};
    int status = 0;
    while (opener > 0 && ::waitpid(opener, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > give_up) {
            ::kill(opener, SIGKILL);
            ::_exit(Waited);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds{20});
    }
    // Unmounted while the daemon still answers: a file system on a disk asks it one last thing then,
    // which at the process's exit would wait on the daemon's own open device for ever.
    ::umount2(mount_point.c_str(), 0);
    ::_exit(opener > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : CantMount);
}

// A loop device over a file of zeros, for a file system that needs a disk.
class LoopDevice {
public:
    LoopDevice() {
        core::UniqueFd control{::open("/dev/loop-control", O_RDWR | O_CLOEXEC)};
        int const number = control ? ::ioctl(control.get(), LOOP_CTL_GET_FREE) : -1;
        core::UniqueFd backing{::open((dir_.path() / "disk").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)};
        if (number < 0 || !backing || ::ftruncate(backing.get(), 1 << 20) != 0)
            return;
        path_ = "/dev/loop" + std::to_string(number);
        device_ = core::UniqueFd{::open(path_.c_str(), O_RDWR | O_CLOEXEC)};
        if (!device_ || ::ioctl(device_.get(), LOOP_SET_FD, backing.get()) != 0)
            device_.reset();
    }
    ~LoopDevice() {
        if (device_)
            ::ioctl(device_.get(), LOOP_CLR_FD);
    }
    LoopDevice(LoopDevice const&) = delete;
    LoopDevice& operator=(LoopDevice const&) = delete;

    // Empty when there is none.
    std::string path() const { return device_ ? path_ : std::string{}; }

private:
    testing::TempDir dir_;
    std::string path_;
    core::UniqueFd device_;
};

TEST(OpenRegularFileNowTest, NeverWaitsOnAUserFileSystem) {
    LoopDevice const disk;
    std::vector<std::string> block_devices{""};
    if (!disk.path().empty())
        block_devices.push_back(disk.path());
    for (std::string const& block_device : block_devices) {
        SCOPED_TRACE(block_device.empty() ? "without a disk" : "on a disk");
        testing::TempDir dir;
        pid_t const child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0)
            open_on_silent_mount(dir.path(), block_device);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == CantMount)
            GTEST_SKIP() << "can't mount a user file system here";
        EXPECT_NE(WEXITSTATUS(status), Waited) << "the open waited on the file system's daemon";
        EXPECT_NE(WEXITSTATUS(status), 1) << "a file on a user file system was opened on the I/O thread";
    }
}

} // namespace
} // namespace varnello
