#include "core/error.hpp"

#include <cerrno>

#include <gtest/gtest.h>

namespace varnello::core {
namespace {

TEST(Error, OsErrorTextCarriesSystemMessageAndNumber) {
    EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
    EXPECT_EQ(Error::os("couldn't open /x: ", EACCES).text(),
              "couldn't open /x: Permission denied (os error 13)");
    EXPECT_EQ(Error::os(EISDIR).kind(), ErrorKind::Os);
}

Result<int> half(int n) {
    if (n % 2 != 0)
        return std::unexpected(Error::argument("odd"));
    return n / 2;
}

Result<int> quarter(int n) {
    int const h = TRY(half(n));
    return TRY(half(h));
}

TEST(Error, TryPropagatesTheFirstFailure) {
    EXPECT_EQ(quarter(8), 2);
    EXPECT_EQ(quarter(6).error().text(), "odd");
    EXPECT_EQ(std::move(Error::failed("gone")).prefixed("it's ").text(), "it's gone");
}

} // namespace
} // namespace varnello::core
