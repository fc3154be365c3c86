#include "core/error.hpp"

#include <iconv.h>
#include <langinfo.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>

namespace varnello::core {

namespace {

constexpr std::string_view ReplacementCharacter = "\xEF\xBF\xBD";

struct IconvClose {
    void operator()(iconv_t converter) const { ::iconv_close(converter); }
};
using Converter = std::unique_ptr<std::remove_pointer_t<iconv_t>, IconvClose>;

// A text in the locale's character set as UTF-8, each byte that can't be converted as U+FFFD.
std::string locale_text_as_utf8(std::string_view text) {
    if (std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return std::string{text};
    iconv_t const opened = ::iconv_open("UTF-8", ::nl_langinfo(CODESET));
    std::string out;
    if (opened == reinterpret_cast<iconv_t>(-1)) {
        for (char c : text)
            out.append(static_cast<unsigned char>(c) < 0x80 ? std::string_view{&c, 1} : ReplacementCharacter);
        return out;
    }
    Converter const converter{opened};
    auto* in = const_cast<char*>(text.data());
    std::size_t in_left = text.size();
    char buffer[256];
    while (in_left > 0) {
        char* to = buffer;
        std::size_t to_left = sizeof buffer;
        std::size_t const done = ::iconv(converter.get(), &in, &in_left, &to, &to_left);
        out.append(buffer, static_cast<std::size_t>(to - buffer));
        if (done == static_cast<std::size_t>(-1) && errno != E2BIG) {
            // An invalid or cut sequence: one byte of it is lost, the rest converted on.
            out.append(ReplacementCharacter);
            ++in;
            --in_left;
        }
    }
    return out;
}

} // namespace

// The words come in the locale's language, converted from its character set: UTF-8 in any locale.
std::string os_error_text(int errno_value) {
    char buffer[256];
    // GNU strerror_r may return a static string instead of filling the buffer.
    char const* text = ::strerror_r(errno_value, buffer, sizeof buffer);
    std::string message = locale_text_as_utf8(text);
    message.append(" (os error ").append(std::to_string(errno_value)).append(")");
    return message;
}

Error Error::os(int errno_value) {
    return {ErrorKind::Os, os_error_text(errno_value)};
}

Error Error::os(std::string_view prefix, int errno_value) {
    std::string text{prefix};
    text.append(os_error_text(errno_value));
    return {ErrorKind::Os, std::move(text)};
}

} // namespace varnello::core
