/*
 * Checks the verification of update packages against signatures made by the real minisign program,
 * and the parsing of public keys. The suite shares two key pairs: verification uses the public
 * half of the first, and the second serves as a stranger's. Each check writes the package to a new
 * temporary file, which must be readable after success and gone after a refusal.
 */
#include "system/minisign.hpp"

#include "core/base64.hpp"
#include "core/build_config.hpp"
#include "support/temp_dir.hpp"
#include "system/signing.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

namespace varnello::system {
namespace {

class MinisignTest : public ::testing::Test {
protected:
    // Made once for the suite, since each key pair takes a run of minisign. The hook is static, so
    // what it makes is held in static pointers and deleted by hand below.
    static void SetUpTestSuite() {
        dir_ = new testing::TempDir;
        key_ = new testing::SigningKey{dir_->path() / "ours"};
        other_ = new testing::SigningKey{dir_->path() / "other"};
    }
    static void TearDownTestSuite() {
        delete other_;
        delete key_;
        delete dir_;
    }
    static PublicKey ours() { return parse_public_key(key_->public_key_base64()).value(); }
    static core::Result<VerifiedPackage> verify(std::string const& bytes, std::string const& signature) {
        return verify_package(testing::package_file(dir_->path() / "varnello", bytes), signature, ours());
    }

    static inline testing::TempDir* dir_;
    static inline testing::SigningKey* key_;
    static inline testing::SigningKey* other_;
};

std::string const Package = "#!/bin/sh\necho new program\n";

TEST_F(MinisignTest, AcceptsBothSignatureFormsAndTheirBase64) {
    // Two signature forms, each given as plain text and as base64 of that text, make four accepted
    // combinations.
    for (bool const legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "plain Ed25519" : "prehashed");
        std::string const signature = key_->sign(Package, legacy);
        for (std::string const& text : {signature, core::base64_encode(signature)}) {
            auto verified = verify(Package, text);
            ASSERT_TRUE(verified) << verified.error().text();
            EXPECT_EQ(verified->trusted_comment(), "varnello 0.3.6 linux-x86_64");
            auto const file = std::move(*verified).release();
            // One byte longer than the package: a read that still returns exactly the package's
            // size shows that nothing follows it in the file.
            std::string read_back(Package.size() + 1, '\0');
            EXPECT_EQ(::pread(file.fd(), read_back.data(), read_back.size(), 0),
                      static_cast<ssize_t>(Package.size()));
        }
    }
}

TEST_F(MinisignTest, RefusesEveryTamperedPackageOrSignature) {
    std::string const signature = key_->sign(Package);
    std::string changed_byte = Package;
    // Turns the b of /bin into a c, a change of a single bit that keeps the length.
    changed_byte[3] ^= 1;
    std::string changed_comment = signature;
    // The replacement has the same 14 characters in length, so only the words differ. Minisign
    // signs the trusted comment too, in a second signature, so a false version can't be put beside
    // a genuine package.
    changed_comment.replace(changed_comment.find("varnello 0.3.6"), 14, "varnello 9.9.9");
    // The cut falls in the last line, which holds the signature over the trusted comment; the
    // package's own signature stays whole.
    std::string const truncated = signature.substr(0, signature.size() - 20);
    std::string const other_key = other_->sign(Package);

    struct Case {
        char const* name;
        std::string package;
        std::string signature;
    };
    Case const cases[] = {
        {"changed byte", changed_byte, signature},
        {"other key", Package, other_key},
        {"changed trusted comment", Package, changed_comment},
        {"truncated signature", Package, truncated},
        {"empty signature", Package, ""},
        {"empty package", "", signature},
        {"junk", Package, "untrusted comment: x\n!!!\ntrusted comment: y\n???\n"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(verify(c.package, c.signature));
    }
    // Refused files are removed.
    EXPECT_FALSE(std::filesystem::exists(dir_->path() / "varnello"));
    for (auto const& entry : std::filesystem::directory_iterator{dir_->path()})
        EXPECT_FALSE(entry.path().filename().string().starts_with(".varnello.")) << entry.path();
}

TEST_F(MinisignTest, ReadsTheBuildKeyAndRefusesMalformedKeys) {
    EXPECT_TRUE(parse_public_key(core::UpdatePublicKey));
    // Pins the length of the key built in, so a cut or padded value shows up here.
    EXPECT_EQ(core::UpdatePublicKey.size(), 152u);
    // The third is proper base64 with two lines, but its key line decodes to just three bytes; the
    // fourth lacks the second line.
    for (std::string const& bad :
         std::vector<std::string>{"", "not base64!", core::base64_encode("untrusted comment: x\nAAAA\n"),
                                  core::base64_encode("just one line")})
        EXPECT_FALSE(parse_public_key(bad)) << bad;
}

} // namespace
} // namespace varnello::system
