#include "core/open_file.hpp"

#include "support/temp_dir.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace varnello {
namespace {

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

    struct stat slow {};
    ASSERT_TRUE(core::open_regular_file(file.string(), &slow)); // the lookup is cached from here on
    for (auto const& name : {file, dir.path() / "link-to-clip"}) {
        SCOPED_TRACE(name);
        struct stat now {};
        auto const fd = core::open_regular_file_now(name.string(), &now);
        ASSERT_TRUE(fd);
        EXPECT_EQ(core::file_id(now), core::file_id(slow));
        EXPECT_EQ(now.st_size, 10);
        char bytes[4];
        EXPECT_EQ(::pread(fd->get(), bytes, sizeof bytes, 6), 4);
        EXPECT_EQ(std::string(bytes, 4), "6789");
    }

    for (std::string const& refused :
         {(dir.path() / "pipe").string(), (dir.path() / "link-to-pipe").string(),
          (dir.path() / "folder").string(), (dir.path() / "missing").string(),
          file.string() + std::string{"\0x", 2}, std::string{"/dev/null"},
          // A file system the kernel can't vouch for: its files may be another process's answers.
          std::string{"/proc/self/status"}}) {
        SCOPED_TRACE(refused);
        EXPECT_FALSE(core::open_regular_file_now(refused));
    }
}

} // namespace
} // namespace varnello
