/*
 * Checks that memory files hold the right bytes and can't be resized, whether they are made from a
 * buffer or from a range of an open file. Both ways go through the same two helpers: one reads the
 * whole descriptor back, the other tries to shrink and grow it. Ranges that the source file can't
 * fill must give an error that names the file.
 */
#include "platform/memory_file.hpp"

#include "support/temp_dir.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace varnello {
namespace {

std::string contents(int fd) {
    struct stat info {};
    EXPECT_EQ(::fstat(fd, &info), 0);
    std::string out(static_cast<std::size_t>(info.st_size), '\0');
    // pread starts at offset 0 whatever the descriptor's own position is, and leaves that position
    // alone.
    EXPECT_EQ(::pread(fd, out.data(), out.size(), 0), static_cast<ssize_t>(out.size()));
    return out;
}

// Whoever gets the memory file can neither cut it short nor grow it.
void expect_sealed(int fd) {
    struct stat info {};
    ASSERT_EQ(::fstat(fd, &info), 0);
    // An empty file is left out, because a size of -1 would fail as an invalid argument and prove
    // nothing about the seal.
    if (info.st_size > 0) {
        EXPECT_NE(::ftruncate(fd, info.st_size - 1), 0);
        EXPECT_EQ(errno, EPERM);
    }
    EXPECT_NE(::ftruncate(fd, info.st_size + 1), 0);
    EXPECT_EQ(errno, EPERM);
}

std::string pattern(std::size_t size) {
    std::string bytes(size, '\0');
    // 251 is prime, so the pattern repeats every 251 bytes and doesn't line up with pages or other
    // power-of-two blocks; a block copied to the wrong place shows.
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(i * 7 % 251);
    return bytes;
}

TEST(MemoryFileTest, HoldsBytesSealed) {
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{3} << 20}) {
        std::string const bytes = pattern(size);
        auto fd = platform::memory_file(bytes);
        ASSERT_TRUE(fd) << fd.error().text();
        // Compared inside EXPECT_TRUE so that a failure doesn't print megabytes of binary data.
        EXPECT_TRUE(contents(fd->get()) == bytes);
        EXPECT_NE(::fcntl(fd->get(), F_GETFD) & FD_CLOEXEC, 0);
        expect_sealed(fd->get());
    }
}

TEST(MemoryFileTest, HoldsAFileRangeOrRefusesOneTheFileLacks) {
    testing::TempDir dir;
    auto const path = dir.path() / "clip.bin";
    std::string const bytes = pattern((5 << 20) + 3);
    std::ofstream{path, std::ios::binary} << bytes;
    int const file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(file, 0);

    struct Case {
        std::uint64_t offset, count;
    };
    // The whole file, a piece from an odd offset, and an empty range right at the end, which is
    // still valid.
    for (Case c : {Case{0, bytes.size()}, Case{7, 3 << 20}, Case{bytes.size(), 0}}) {
        auto fd = platform::memory_file(file, c.offset, c.count, path.string());
        ASSERT_TRUE(fd) << fd.error().text();
        EXPECT_TRUE(contents(fd->get()) == bytes.substr(c.offset, c.count));
        expect_sealed(fd->get());
    }
    // The file ends first: cut short since the range was answered, or past its end from the start.
    for (Case c : {Case{1, bytes.size()}, Case{bytes.size() + 1, 1}, Case{~std::uint64_t{0}, 2}}) {
        // The first range is one byte too long and the second starts past the end. In the third,
        // offset plus count wraps round to 1, so a check that only compared the sum with the
        // file's size would let it through.
        auto fd = platform::memory_file(file, c.offset, c.count, path.string());
        ASSERT_FALSE(fd);
        EXPECT_TRUE(fd.error().text().starts_with("couldn't read " + path.string() + ": ")) << fd.error().text();
    }
    ::close(file);
}

} // namespace
} // namespace varnello
