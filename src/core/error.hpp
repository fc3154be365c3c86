#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace varnello::core {

enum class ErrorKind {
    Argument,  // the caller's input was refused
    Os,        // a system call failed; the text carries the system's message
    Http,      // a peer answered with a failing status
    Cancelled, // the work was cancelled on purpose
    Failed,    // any other failure with a text for the user
};

// A failure carrying the text the user sees. Built only through the named factories so that every
// text has a known origin.
class [[nodiscard]] Error {
public:
    static Error argument(std::string text) { return {ErrorKind::Argument, std::move(text)}; }
    // "<strerror text> (os error N)" for the given errno value.
    static Error os(int errno_value);
    // The same, after a context prefix such as "couldn't open /x: ".
    static Error os(std::string_view prefix, int errno_value);
    static Error http(std::string text) { return {ErrorKind::Http, std::move(text)}; }
    static Error cancelled() { return {ErrorKind::Cancelled, "cancelled"}; }
    static Error failed(std::string text) { return {ErrorKind::Failed, std::move(text)}; }

    ErrorKind kind() const noexcept { return kind_; }
    std::string const& text() const noexcept { return text_; }

    // Adds context in front of the text, keeping the kind.
    Error prefixed(std::string_view prefix) && {
        text_.insert(0, prefix);
        return std::move(*this);
    }

    bool operator==(Error const&) const = default;

private:
    Error(ErrorKind kind, std::string text) : kind_{kind}, text_{std::move(text)} {}

    ErrorKind kind_;
    std::string text_;
};

template<typename T>
using Result = std::expected<T, Error>;

using Unexpected = std::unexpected<Error>;

// Text of an errno value in the system's words: "No such file or directory (os error 2)".
std::string os_error_text(int errno_value);

} // namespace varnello::core

// Propagates the error of a Result-returning expression, otherwise yields its value.
// GCC statement expressions; they also work inside coroutines with CO_TRY.
#define TRY(expr)                                                                                            \
    ({                                                                                                       \
        auto&& try_result_ = (expr);                                                                         \
        if (!try_result_)                                                                                    \
            return ::varnello::core::Unexpected(std::move(try_result_).error());                             \
        std::move(try_result_).value();                                                                      \
    })

#define CO_TRY(expr)                                                                                         \
    ({                                                                                                       \
        auto&& try_result_ = (expr);                                                                         \
        if (!try_result_)                                                                                    \
            co_return ::varnello::core::Unexpected(std::move(try_result_).error());                          \
        std::move(try_result_).value();                                                                      \
    })
