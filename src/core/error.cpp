#include "core/error.hpp"

#include <cstring>
#include <string>

namespace varnello::core {

std::string os_error_text(int errno_value) {
    char buffer[256];
    // GNU strerror_r may return a static string instead of filling the buffer.
    char const* text = ::strerror_r(errno_value, buffer, sizeof buffer);
    std::string message{text};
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
