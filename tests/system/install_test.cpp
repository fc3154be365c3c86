/*
 * Checks that installing a verified package replaces the program file and leaves nothing else in
 * its folder, whether the replacement works or fails. Each test starts with a new signing key and
 * an old program in a temporary folder. install_package takes a VerifiedPackage, so the fixture
 * first writes, signs and verifies the bytes.
 */
#include "system/install.hpp"

#include "support/temp_dir.hpp"
#include "system/signing.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace varnello::system {
namespace {

class InstallTest : public ::testing::Test {
protected:
    void SetUp() override {
        key_ = std::make_unique<testing::SigningKey>(dir_.path() / "key");
        program_ = dir_.path() / "bin" / "varnello";
        std::filesystem::create_directories(program_.parent_path());
        testing::write_whole(program_, "old program");
    }
    // The package file is created beside the target, so the later rename stays within one file
    // system.
    VerifiedPackage verified(std::string const& bytes, std::filesystem::path const& target) {
        return verify_package(testing::package_file(target, bytes), key_->sign(bytes),
                              *parse_public_key(key_->public_key_base64()))
            .value();
    }

    testing::TempDir dir_;
    std::unique_ptr<testing::SigningKey> key_;
    std::filesystem::path program_;
};

TEST_F(InstallTest, ReplacesTheProgramWithAnExecutableCopy) {
    ASSERT_TRUE(install_package(verified("new program", program_), program_));
    EXPECT_EQ(testing::read_whole(program_), "new program");
    struct stat info {};
    ASSERT_EQ(::stat(program_.c_str(), &info), 0);
    // The mask drops the file type bits. The old program was written without execute bits, so 0755
    // has to come from the installation.
    EXPECT_EQ(info.st_mode & 0777, 0755u);
    // Nothing but the program is left in its folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator{program_.parent_path()}, {}), 1);
}

TEST_F(InstallTest, AFolderInThePlaceOfTheProgramFailsAndTheFileGoes) {
    auto const folder = dir_.path() / "busy";
    // A file can't be renamed over a directory, so this makes the last step fail after the package
    // has passed verification. The single entry counted below is this folder.
    std::filesystem::create_directories(folder / "varnello" / "inside");
    auto const installed = install_package(verified("new program", folder / "varnello"), folder / "varnello");
    ASSERT_FALSE(installed);
    EXPECT_TRUE(installed.error().text().starts_with("couldn't install the update at "));
    // The rename over a folder failed; its temporary file went with it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator{folder}, {}), 1);
}

} // namespace
} // namespace varnello::system
