/*
 * Checks the text and kind of errors made from system error numbers, and how TRY hands a failure
 * up through nested calls. One test switches the locale of the whole process and has to put it
 * back for the tests after it.
 */
#include "core/error.hpp"

#include "support/latin1_locale.hpp"
#include "support/scoped_env.hpp"

#include <cerrno>
#include <clocale>
#include <cstring>

#include <gtest/gtest.h>

namespace varnello::core {
namespace {

TEST(Error, OsErrorTextCarriesSystemMessageAndNumber) {
    EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
    EXPECT_EQ(Error::os("couldn't open /x: ", EACCES).text(),
              "couldn't open /x: Permission denied (os error 13)");
    EXPECT_EQ(Error::os(EISDIR).kind(), ErrorKind::Os);
}

// In a locale of another character set the system's words are converted, not passed on as bytes that
// aren't UTF-8 (which the page's channel would drop whole).
TEST(Error, OsErrorTextIsUtf8InALatin1Locale) {
    auto const locales = testing::latin1_locale_folder();
    if (!locales)
        GTEST_SKIP() << "localedef can't make " << testing::Latin1Locale << " (the locales package)";
    // Both are set before setlocale: glibc looks for locales in LOCPATH, and LANGUAGE can override
    // the language of its messages.
    testing::ScopedEnv const path{"LOCPATH", locales->string()};
    testing::ScopedEnv const language{"LANGUAGE", ""};
    // Copied into a string because a later setlocale call may overwrite the storage the pointer
    // refers to.
    std::string const before = std::setlocale(LC_ALL, nullptr);
    ASSERT_NE(std::setlocale(LC_ALL, testing::Latin1Locale), nullptr);
    std::string const raw = std::strerror(ENOENT);
    std::string const text = os_error_text(ENOENT);
    std::string const prefixed = Error::os("x: ", EACCES).text();
    // Restored before the checks, since a failing ASSERT leaves the test at once.
    std::setlocale(LC_ALL, before.c_str());

    // Shows that the system's message really holds the single byte 0xF3; otherwise the next checks
    // could pass with no conversion done.
    ASSERT_EQ(raw, "Arquivo ou diret\xF3rio inexistente") << "Latin-1, as the locale's messages come";
    EXPECT_EQ(text, "Arquivo ou diretório inexistente (os error 2)");
    EXPECT_EQ(prefixed, "x: Permissão negada (os error 13)");
}

Result<int> half(int n) {
    if (n % 2 != 0)
        return std::unexpected(Error::argument("odd"));
    return n / 2;
}

// TRY yields the value or returns the error from here. 8 gives 4, then 2; 6 gives 3, on which the
// second call fails with "odd".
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
