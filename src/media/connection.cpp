#include "media/detail/listening.hpp"

#include "core/open_file.hpp"
#include "core/project_document.hpp"
#include "core/runtime.hpp"
#include "core/unique_fd.hpp"
#include "media/answers.hpp"
#include "media/byte_range.hpp"
#include "media/http_head.hpp"
#include "media/media_type.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/ssl/stream.hpp>
#include <asio/write.hpp>

#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <type_traits>
#include <vector>

namespace varnello::media::detail {

namespace {

using asio::ip::tcp;
using TlsStream = asio::ssl::stream<tcp::socket&>;
constexpr auto use_tuple = asio::experimental::as_tuple(asio::use_awaitable);

constexpr unsigned char TlsHandshakeRecord = 0x16;
constexpr std::size_t BodyChunkBytes = 1 << 20;

struct OpenedFile {
    core::UniqueFd fd;
    std::uint64_t length_bytes = 0;
};

// Only a regular file: a FIFO named by a project document would stall a pool thread, and a folder
// opens but can't be read.
std::optional<OpenedFile> open_for_reading(std::string const& path) {
    auto fd = core::open_regular_file(path);
    if (!fd)
        return std::nullopt;
    OpenedFile file{std::move(*fd)};
    struct stat meta {};
    if (::fstat(file.fd.get(), &meta) == 0)
        file.length_bytes = static_cast<std::uint64_t>(meta.st_size);
    return file;
}

// Reads exactly `size` bytes at `offset`; false on a short file or an error.
bool read_exactly(int fd, char* into, std::size_t size, std::uint64_t offset) {
    while (size > 0) {
        ssize_t const got = ::pread(fd, into, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        into += got;
        size -= static_cast<std::size_t>(got);
        offset += static_cast<std::uint64_t>(got);
    }
    return true;
}

std::optional<std::string> clip_path(ProjectReader const& read_project, std::string const& project_id,
                                     std::uint64_t index) {
    auto const document = read_project(project_id);
    return document ? core::project_clip_path(*document, index) : std::nullopt;
}

class Exchange {
public:
    Exchange(tcp::socket& socket, Listening const& listening) : socket_{socket}, l_{listening} {}

    template<typename Stream>
    asio::awaitable<void> run(Stream& stream) {
        auto const head = co_await read_head(stream);
        if (!head)
            co_return;
        RequestHead const request = parse_head(*head);

        if (request.method == "OPTIONS") {
            co_await send(stream, preflight_answer(l_.cross_origin));
            co_return;
        }
        if (request.method != "GET" && request.method != "HEAD") {
            co_await send(stream, error_answer("405 Method Not Allowed", "read only", l_.cross_origin));
            co_return;
        }

        auto const segments = token_target(request.target, l_.token);
        if (request.method == "GET" && segments && (*segments)[0] == "o") {
            if (auto bytes = l_.server->take_once(std::string{(*segments)[1]})) {
                if (co_await send(stream, file_answer_head(l_.cross_origin, "application/octet-stream",
                                                           bytes->size(), std::nullopt, bytes->size())))
                    co_await asio::async_write(stream, asio::buffer(*bytes), use_tuple);
                co_return;
            }
        }

        auto const path = co_await resolve(segments);
        if (!path) {
            co_await send(stream, error_answer("404 Not Found", "no such clip", l_.cross_origin));
            co_return;
        }
        // Lambdas handed across a co_await capture only references and plain values: GCC 12 may copy
        // such temporaries into the coroutine frame bytewise, which breaks members like std::string.
        auto file = co_await l_.runtime.run_blocking([&path] { return open_for_reading(*path); });
        if (!file) {
            co_await send(stream,
                          error_answer("404 Not Found", "that clip isn't where it was", l_.cross_origin));
            co_return;
        }

        std::uint64_t const length = file->length_bytes;
        std::optional<ByteSpan> span;
        if (request.range) {
            span = evaluate_range(*request.range, length);
            if (!span) {
                co_await send(stream, unsatisfiable_answer(length, l_.cross_origin));
                co_return;
            }
        }
        ByteSpan const sent = span.value_or(ByteSpan{0, length == 0 ? 0 : length - 1});
        std::uint64_t const count = length == 0 ? 0 : sent.end - sent.start + 1;
        bool const with_body = request.method == "GET" && count > 0;
        std::string const head_text =
            file_answer_head(l_.cross_origin, media_type(*path), count, span, length);
        if (!co_await send(stream, head_text, with_body))
            co_return;
        if (with_body)
            co_await send_body(stream, file->fd.get(), sent.start, count);
    }

private:
    template<typename Stream>
    asio::awaitable<std::optional<std::string>> read_head(Stream& stream) {
        std::string buffer;
        char chunk[HeadReadBytes];
        for (;;) {
            auto const [error, got] = co_await stream.async_read_some(asio::buffer(chunk), use_tuple);
            if (error || got == 0)
                co_return std::nullopt;
            buffer.append(chunk, got);
            HeadScan const scan = scan_head(buffer);
            if (scan.state == HeadState::Complete) {
                buffer.resize(scan.head_bytes);
                co_return buffer;
            }
            if (scan.state == HeadState::TooLong)
                co_return std::nullopt;
        }
    }

    // The path a target's segments name: a registered file, or a clip of a project document.
    asio::awaitable<std::optional<std::string>>
    resolve(std::optional<std::array<std::string_view, 2>> segments) {
        if (!segments)
            co_return std::nullopt;
        auto const [second, third] = *segments;
        if (second == "f") {
            if (auto path = l_.server->file_path(std::string{third}))
                co_return path;
        }
        auto const index = parse_number(third);
        ProjectReader const& read_project = l_.server->options().read_project;
        if (!index || !read_project)
            co_return std::nullopt;
        std::string const id{second};
        co_return co_await l_.runtime.run_blocking(
            [&read_project, &id, index = *index]() -> std::optional<std::string> {
                try {
                    return clip_path(read_project, id, index);
                } catch (...) {
                    return std::nullopt;
                }
            });
    }

    // Writes all of `text`; false when the peer is gone. `more` tells the kernel a body follows, so
    // the head and the first body bytes leave in one segment.
    template<typename Stream>
    asio::awaitable<bool> send(Stream& stream, std::string_view text, bool more = false) {
        if constexpr (std::is_same_v<Stream, tcp::socket>) {
            if (more) {
                while (!text.empty()) {
                    ssize_t const sent =
                        ::send(socket_.native_handle(), text.data(), text.size(), MSG_MORE | MSG_NOSIGNAL);
                    if (sent > 0) {
                        text.remove_prefix(static_cast<std::size_t>(sent));
                    } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                        auto const [error] = co_await socket_.async_wait(tcp::socket::wait_write, use_tuple);
                        if (error)
                            co_return false;
                    } else if (sent < 0 && errno != EINTR) {
                        co_return false;
                    }
                }
                co_return true;
            }
        }
        auto const [error, written] = co_await asio::async_write(stream, asio::buffer(text), use_tuple);
        co_return !error;
    }

    // Any failure (short file, read or write error) ends the body where it is.
    template<typename Stream>
    asio::awaitable<void> send_body(Stream& stream, int fd, std::uint64_t start, std::uint64_t count) {
        if constexpr (std::is_same_v<Stream, tcp::socket>) {
            // Plain HTTP: the kernel copies from the page cache to the socket.
            auto offset = static_cast<off_t>(start);
            while (count > 0) {
                ssize_t const sent = ::sendfile(socket_.native_handle(), fd, &offset,
                                                std::min<std::uint64_t>(count, 1u << 30));
                if (sent > 0) {
                    count -= static_cast<std::uint64_t>(sent);
                } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                    auto const [error] = co_await socket_.async_wait(tcp::socket::wait_write, use_tuple);
                    if (error)
                        co_return;
                } else if (sent == 0 || errno != EINTR) {
                    co_return;
                }
            }
        } else {
            std::vector<char> buffer(
                static_cast<std::size_t>(std::min<std::uint64_t>(count, BodyChunkBytes)));
            while (count > 0) {
                auto const chunk = static_cast<std::size_t>(std::min<std::uint64_t>(count, buffer.size()));
                bool const read = co_await l_.runtime.run_blocking([fd, data = buffer.data(), chunk, start] {
                    return read_exactly(fd, data, chunk, start);
                });
                if (!read)
                    co_return;
                auto const [error, written] =
                    co_await asio::async_write(stream, asio::buffer(buffer.data(), chunk), use_tuple);
                if (error)
                    co_return;
                start += chunk;
                count -= chunk;
            }
        }
    }

    tcp::socket& socket_;
    Listening const& l_;
};

} // namespace

asio::awaitable<void> serve_connection(tcp::socket socket, std::shared_ptr<Listening const> listening) {
    try {
        // The first byte tells a TLS client hello from a plain request; peek so both read from the start.
        socket.native_non_blocking(true);
        unsigned char first = 0;
        for (;;) {
            ssize_t const got = ::recv(socket.native_handle(), &first, 1, MSG_PEEK);
            if (got == 1)
                break;
            // Readiness can be reported with no byte there yet (under load, about once in 100,000
            // connections): wait again rather than drop a client that did nothing wrong.
            if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                co_return;
            auto const [error] = co_await socket.async_wait(tcp::socket::wait_read, use_tuple);
            if (error)
                co_return;
        }
        Exchange exchange{socket, *listening};
        if (first == TlsHandshakeRecord) {
            TlsStream stream{socket, *listening->tls.context};
            auto const [handshake_error] = co_await stream.async_handshake(TlsStream::server, use_tuple);
            if (handshake_error)
                co_return;
            co_await exchange.run(stream);
            // Send close_notify without waiting for the peer's: marking it as received makes the
            // shutdown complete once ours is written.
            SSL_set_shutdown(stream.native_handle(), SSL_RECEIVED_SHUTDOWN);
            co_await stream.async_shutdown(use_tuple);
        } else {
            co_await exchange.run(socket);
        }
        asio::error_code ignored;
        socket.shutdown(tcp::socket::shutdown_send, ignored);
    } catch (...) {
        // The connection just ends: there is no one to tell.
    }
}

} // namespace varnello::media::detail
