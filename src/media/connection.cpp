#include "media/detail/deadlines.hpp"
#include "media/detail/held_files.hpp"
#include "media/detail/listening.hpp"
#include "media/detail/tls_session.hpp"

#include "core/open_file.hpp"
#include "core/project_document.hpp"
#include "core/runtime.hpp"
#include "core/unique_fd.hpp"
#include "media/answers.hpp"
#include "media/byte_range.hpp"
#include "media/http_head.hpp"
#include "media/media_type.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/ssl/context.hpp>
#include <asio/this_coro.hpp>

#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>

namespace varnello::media::detail {

namespace {

using asio::ip::tcp;
constexpr auto use_tuple = asio::experimental::as_tuple(asio::use_awaitable);

constexpr unsigned char TlsHandshakeRecord = 0x16;
constexpr std::size_t BodyChunkBytes = 1 << 20;
// sendfile() copies in the kernel without a buffer of ours, so its steps can be longer.
constexpr std::size_t SendfileStepBytes = 4 << 20;

// Runs `call` on the socket's descriptor until it gets on, waiting for the socket between tries: what
// it answered, or 0 when it failed. A socket closed by its deadline has no descriptor left, and the
// call fails.
template<typename Call>
asio::awaitable<std::size_t> when_ready(Watched& socket, tcp::socket::wait_type wait, Call call) {
    for (;;) {
        ssize_t const done = call(socket.fd());
        if (done >= 0)
            co_return static_cast<std::size_t>(done);
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            co_return 0;
        if (!co_await socket.wait(wait))
            co_return 0;
    }
}

// The same calls on a plain socket as on a TLS session: 0 bytes means closed or failed. Plain calls
// go straight to the descriptor, which accept4 made non-blocking.
asio::awaitable<std::size_t> read_some(Watched& socket, std::span<char> into) {
    return when_ready(socket, tcp::socket::wait_read,
                      [into](int fd) { return ::recv(fd, into.data(), into.size(), 0); });
}
asio::awaitable<std::size_t> read_some(TlsSession& tls, std::span<char> into) {
    return tls.read_some(into);
}
// `flags` MSG_MORE tells the kernel a body follows, so the head and the first body bytes leave in one
// segment.
asio::awaitable<std::size_t> write_some(Watched& socket, std::string_view bytes, int flags = 0) {
    return when_ready(socket, tcp::socket::wait_write, [bytes, flags](int fd) {
        return ::send(fd, bytes.data(), bytes.size(), flags | MSG_NOSIGNAL);
    });
}
asio::awaitable<std::size_t> write_some(TlsSession& tls, std::string_view bytes, int /*flags*/ = 0) {
    return tls.write_some(bytes);
}
// Up to `count` bytes of a file at `offset`, copied by the kernel; 0 when the peer is gone or the file
// ended.
asio::awaitable<std::size_t> sendfile_some(Watched& socket, int fd, std::uint64_t offset, std::size_t count) {
    return when_ready(socket, tcp::socket::wait_write,
                      [file = fd, at = static_cast<off_t>(offset), count](int to) mutable {
                          return ::sendfile(to, file, &at, count);
                      });
}
asio::awaitable<std::size_t> sendfile_some(TlsSession& tls, int fd, std::uint64_t offset, std::size_t count) {
    return tls.sendfile(fd, offset, count);
}

struct OpenedFile {
    std::shared_ptr<core::UniqueFd const> fd; // shared with the lane's held files
    std::uint64_t length_bytes = 0;
    // On a local disk file system, where reading waits at most for the disk: only such a file may be
    // read on an I/O thread. One on a network or FUSE mount is read on the blocking pool.
    bool local = false;
};

// Only a regular file: a FIFO named by a project document would stall a pool thread, and a folder
// opens but can't be read.
std::optional<OpenedFile> open_for_reading(std::string const& path) {
    struct stat meta {};
    auto fd = core::open_regular_file(path, &meta);
    if (!fd)
        return std::nullopt;
    bool const local = core::on_local_disk(fd->get());
    return OpenedFile{std::make_shared<core::UniqueFd const>(std::move(*fd)),
                      static_cast<std::uint64_t>(meta.st_size), local};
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

// Of `size` bytes at `offset`, reads those the page cache holds from the start, without waiting for
// the disk: how many.
std::size_t read_cached(int fd, char* into, std::size_t size, std::uint64_t offset) {
    std::size_t done = 0;
    while (done < size) {
        iovec part{into + done, size - done};
        ssize_t const got = ::preadv2(fd, &part, 1, static_cast<off_t>(offset + done), RWF_NOWAIT);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

struct ReadAhead {
    std::unique_ptr<char[]> bytes;
    std::size_t size = 0; // 0 when they couldn't be read
};

// A buffer for the first chunk of a body of `count` bytes, and for the rest too, so it is never
// zeroed first.
ReadAhead chunk_buffer(std::uint64_t count) {
    auto const chunk = static_cast<std::size_t>(std::min<std::uint64_t>(count, BodyChunkBytes));
    return ReadAhead{std::make_unique_for_overwrite<char[]>(chunk), chunk};
}

// The first chunk of a body of `count` bytes at `start`.
ReadAhead first_chunk(int fd, std::uint64_t start, std::uint64_t count) {
    ReadAhead ahead = chunk_buffer(count);
    if (!read_exactly(fd, ahead.bytes.get(), ahead.size, start))
        ahead.size = 0;
    return ahead;
}

// What a file answer needs from the disk.
struct Prepared {
    OpenedFile file;
    std::optional<ByteSpan> span; // when the request asked for one it can have
    bool unsatisfiable = false;   // it asked for one it can't
    ReadAhead ahead;              // the body's first bytes, when asked to read ahead

    // The bytes a GET sends, when there are any.
    std::optional<ByteSpan> body() const {
        if (unsatisfiable || file.length_bytes == 0)
            return std::nullopt;
        return span.value_or(ByteSpan{0, file.length_bytes - 1});
    }
};

Prepared examine(OpenedFile file, std::optional<std::string_view> range) {
    Prepared prepared;
    prepared.file = std::move(file);
    if (range) {
        prepared.span = evaluate_range(*range, prepared.file.length_bytes);
        prepared.unsatisfiable = !prepared.span;
    }
    return prepared;
}

// How a GET's body leaves: `kernel_copies` when the connection can hand the kernel a local file to
// send (plain HTTP, kernel TLS); otherwise its bytes are read by us, the first chunk with the open.
struct Sending {
    bool get = false;
    bool kernel_copies = false;

    bool reads(OpenedFile const& file) const { return get && !(file.local && kernel_copies); }
};

// All of it in one trip to the blocking pool.
std::optional<Prepared> prepare(std::string const& path, std::optional<std::string_view> range,
                                Sending sending) {
    auto file = open_for_reading(path);
    if (!file)
        return std::nullopt;
    Prepared prepared = examine(std::move(*file), range);
    if (auto const body = prepared.body(); body && sending.reads(prepared.file))
        prepared.ahead = first_chunk(prepared.file.fd->get(), body->start, body->end - body->start + 1);
    return prepared;
}

// On the I/O thread, what the kernel has at hand: nothing when the open would have to wait (or
// failed). The read-ahead comes from the page cache alone, and is empty when it isn't all there.
std::optional<Prepared> prepare_now(HeldFiles& held, std::string const& path,
                                    std::optional<std::string_view> range, Sending sending) {
    auto const found = core::find_regular_file_now(path);
    if (!found)
        return std::nullopt;
    auto fd = held.open(path, *found);
    if (!fd)
        return std::nullopt;
    Prepared prepared =
        examine(OpenedFile{std::move(fd), static_cast<std::uint64_t>(found->status.st_size), true}, range);
    if (auto const body = prepared.body(); body && sending.reads(prepared.file)) {
        prepared.ahead = chunk_buffer(body->end - body->start + 1);
        if (read_cached(prepared.file.fd->get(), prepared.ahead.bytes.get(), prepared.ahead.size,
                        body->start) < prepared.ahead.size)
            prepared.ahead = {};
    }
    return prepared;
}

std::optional<std::string> clip_path(ProjectReader const& read_project, std::string const& project_id,
                                     std::uint64_t index) {
    auto const document = read_project(project_id);
    return document ? core::project_clip_path(*document, index) : std::nullopt;
}

// A connection's place among the listener's newcomers, from its start until it shows the token.
class NewcomerPlace {
public:
    NewcomerPlace(Listening const& listening, Watched& watched, asio::any_io_executor lane)
        : l_{listening}, entry_{std::make_shared<Newcomer>(&watched, std::move(lane))} {
        std::lock_guard lock{l_.newcomers_mutex};
        at_ = l_.newcomers.insert(l_.newcomers.end(), entry_);
    }
    ~NewcomerPlace() { leave(); }
    NewcomerPlace(NewcomerPlace const&) = delete;
    NewcomerPlace& operator=(NewcomerPlace const&) = delete;

    // It showed the token, or ends: a close asked for meanwhile no longer touches it.
    void leave() {
        if (entry_->watched == nullptr)
            return;
        entry_->watched = nullptr;
        std::lock_guard lock{l_.newcomers_mutex};
        if (entry_->listed)
            l_.newcomers.erase(at_);
        entry_->listed = false;
    }

private:
    Listening const& l_;
    std::shared_ptr<Newcomer> entry_;
    std::list<std::shared_ptr<Newcomer>>::iterator at_;
};

class Exchange {
public:
    Exchange(Watched& watched, Listening const& listening, NewcomerPlace& newcomer)
        : w_{watched}, l_{listening}, newcomer_{newcomer}, limits_{listening.server->options().limits} {}

    // `already_read`: the head's first bytes, when some were read before.
    template<typename Stream>
    asio::awaitable<void> run(Stream& stream, std::string_view already_read = {}) {
        auto const head = co_await read_head(stream, already_read);
        if (!head)
            co_return;
        // Finding the file is our part, not the peer's; its writes get a deadline of their own.
        w_.expire_never();
        RequestHead const request = parse_head(*head);
        auto const segments = token_target(request.target, l_.token);
        if (segments)
            newcomer_.leave();

        if (request.method == "OPTIONS") {
            co_await write_all(stream, preflight_answer(l_.cross_origin));
            co_return;
        }
        if (request.method != "GET" && request.method != "HEAD") {
            co_await write_all(stream, error_answer("405 Method Not Allowed", "read only", l_.cross_origin));
            co_return;
        }

        if (request.method == "GET" && segments && (*segments)[0] == "o") {
            if (auto once = l_.server->take_once(std::string{(*segments)[1]})) {
                std::string const cross_origin =
                    once->origin.empty() ? l_.cross_origin : cross_origin_block(once->origin);
                if (once->range) {
                    // Maybe the file's last holder: see close_off_lane.
                    if (!co_await send_range(stream, cross_origin, *once->range))
                        co_await l_.runtime.run_blocking([&range = once->range] { range.reset(); });
                    co_return;
                }
                auto const size = once->bytes.size();
                if (co_await write_all(stream, file_answer_head(cross_origin, "application/octet-stream",
                                                                size, std::nullopt, size)))
                    co_await write_all(stream, once->bytes);
                co_return;
            }
        }

        auto const path = co_await resolve(segments);
        if (!path) {
            co_await write_all(stream, error_answer("404 Not Found", "no such clip", l_.cross_origin));
            co_return;
        }
        Sending const sending{request.method == "GET", kernel_copies(stream)};
        // Lambdas handed across a co_await capture only references and plain values: GCC 12 may copy
        // such temporaries into the coroutine frame bytewise, which breaks members like std::string.
        // The kernel usually has a served file at hand (the page asks for the same clip again and
        // again), and then no thread needs waking.
        auto& held = asio::use_service<HeldFiles>(static_cast<asio::io_context&>(
            asio::query(co_await asio::this_coro::executor, asio::execution::context)));
        auto prepared = prepare_now(held, *path, request.range, sending);
        if (!prepared)
            prepared = co_await l_.runtime.run_blocking(
                [&path, &request, sending] { return prepare(*path, request.range, sending); });
        else if (auto const body = prepared->body();
                 body && sending.reads(prepared->file) && prepared->ahead.size == 0)
            prepared->ahead = co_await l_.runtime.run_blocking([fd = prepared->file.fd->get(), body = *body] {
                return first_chunk(fd, body.start, body.end - body.start + 1);
            });
        if (!prepared) {
            co_await write_all(
                stream, error_answer("404 Not Found", "that clip isn't where it was", l_.cross_origin));
            co_return;
        }
        co_await send_file(stream, *prepared, media_type(*path), request.method == "GET");
        co_await close_off_lane(prepared->file);
    }

private:
    static bool kernel_copies(Watched&) { return true; }
    static bool kernel_copies(TlsSession& tls) { return tls.kernel_sends(); }

    template<typename Stream>
    asio::awaitable<void> send_file(Stream& stream, Prepared const& prepared, std::string_view type,
                                    bool get) {
        std::uint64_t const length = prepared.file.length_bytes;
        if (prepared.unsatisfiable) {
            co_await write_all(stream, unsatisfiable_answer(length, l_.cross_origin));
            co_return;
        }
        auto const body = prepared.body();
        std::uint64_t const count = body ? body->end - body->start + 1 : 0;
        bool const with_body = get && count > 0;
        std::string const head_text = file_answer_head(l_.cross_origin, type, count, prepared.span, length);
        if (!co_await write_all(stream, head_text, with_body))
            co_return;
        if (with_body)
            co_await send_body(stream, prepared.file.fd->get(), body->start, count,
                               prepared.ahead.bytes.get(), prepared.ahead.size, prepared.file.local);
    }

    // A file off the local disks is closed on the pool: a FUSE daemon answers every close, and an NFS
    // server the last one of a file, which would hold up every connection on this thread meanwhile.
    asio::awaitable<void> close_off_lane(OpenedFile& file) {
        if (!file.local)
            co_await l_.runtime.run_blocking([&fd = file.fd] { fd.reset(); });
    }

    template<typename Stream>
    asio::awaitable<std::optional<std::string>> read_head(Stream& stream, std::string_view already_read) {
        std::string buffer{already_read};
        char chunk[HeadReadBytes];
        for (;;) {
            HeadScan const scan = scan_head(buffer);
            if (scan.state == HeadState::Complete) {
                buffer.resize(scan.head_bytes);
                co_return buffer;
            }
            if (scan.state == HeadState::TooLong)
                co_return std::nullopt;
            std::size_t const got = co_await read_some(stream, chunk);
            if (got == 0)
                co_return std::nullopt;
            buffer.append(chunk, got);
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

    // Writes all of `bytes`; false when the peer is gone or stopped reading for the deadline. `more`
    // tells a plain socket that a body follows.
    template<typename Stream>
    asio::awaitable<bool> write_all(Stream& stream, std::string_view bytes, bool more = false) {
        while (!bytes.empty()) {
            w_.expire_in(limits_.stalled_write);
            std::size_t const written = co_await write_some(stream, bytes, more ? MSG_MORE : 0);
            if (written == 0)
                co_return false;
            bytes.remove_prefix(written);
        }
        co_return true;
    }

    // A range of an open file, sent as it is read. A file that shrank since it was opened ends the body
    // early, which the fetch sees as a failure. Whether the file is on a local disk.
    template<typename Stream>
    asio::awaitable<bool> send_range(Stream& stream, std::string const& cross_origin,
                                     core::FileBytes const& range) {
        struct Source {
            bool local = false;
            ReadAhead ahead;
        };
        bool const copies = kernel_copies(stream);
        Source source = co_await l_.runtime.run_blocking([&range, copies] {
            Source source{core::on_local_disk(range.fd.get()), {}};
            if (range.count > 0 && !(source.local && copies))
                source.ahead = first_chunk(range.fd.get(), range.offset, range.count);
            return source;
        });
        std::string const head = file_answer_head(cross_origin, "application/octet-stream", range.count,
                                                  std::nullopt, range.count);
        if (co_await write_all(stream, head, range.count > 0))
            co_await send_body(stream, range.fd.get(), range.offset, range.count, source.ahead.bytes.get(),
                               source.ahead.size, source.local);
        co_return source.local;
    }

    // Any failure (short file, read or write error) ends the body where it is. `local`: the file is on
    // a local disk file system, so the kernel may copy it on this thread (sendfile reads it), and
    // reads of what the page cache holds can't wait on a peer. Any other file is read on the pool into
    // `buffer`, which holds its first chunk.
    template<typename Stream>
    asio::awaitable<void> send_body(Stream& stream, int fd, std::uint64_t start, std::uint64_t count,
                                    char* buffer, std::size_t buffer_bytes, bool local) {
        if (local && kernel_copies(stream)) {
            co_await send_copied(stream, fd, start, count);
            co_return;
        }
        // The first chunk was read with the open; none there means it couldn't be.
        bool read = buffer_bytes > 0;
        while (read) {
            auto const chunk = static_cast<std::size_t>(std::min<std::uint64_t>(count, buffer_bytes));
            if (!co_await write_all(stream, std::string_view{buffer, chunk}))
                co_return;
            start += chunk;
            count -= chunk;
            if (count == 0)
                co_return;
            auto const next = static_cast<std::size_t>(std::min<std::uint64_t>(count, buffer_bytes));
            std::size_t const cached = local ? read_cached(fd, buffer, next, start) : 0;
            if (cached < next)
                read = co_await l_.runtime.run_blocking([fd, buffer, next, start, cached] {
                    return read_exactly(fd, buffer + cached, next - cached, start + cached);
                });
        }
    }

    // The kernel copies from the page cache to the socket, encrypting too over kernel TLS. A fast
    // reader on loopback would keep one call going for tens of megabytes, so each call is held to a
    // step and the connection then lets the others on this thread have their turn: new connections
    // must not wait past their deadlines behind a big file.
    template<typename Stream>
    asio::awaitable<void> send_copied(Stream& stream, int fd, std::uint64_t start, std::uint64_t count) {
        while (count > 0) {
            w_.expire_in(limits_.stalled_write);
            std::size_t const sent =
                co_await sendfile_some(stream, fd, start, std::min<std::uint64_t>(count, SendfileStepBytes));
            if (sent == 0)
                co_return;
            start += sent;
            count -= sent;
            if (count > 0)
                co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
        }
    }

    Watched& w_;
    Listening const& l_;
    NewcomerPlace& newcomer_;
    ConnectionLimits const& limits_;
};

asio::awaitable<void> serve(Watched& watched, Listening const& listening, NewcomerPlace& newcomer) {
    ConnectionLimits const& limits = listening.server->options().limits;
    // The first bytes tell a TLS client hello from a plain request; either goes on from what was read.
    char first[HeadReadBytes];
    std::size_t const got = co_await read_some(watched, first);
    if (got == 0)
        co_return;
    std::string_view const already_read{first, got};
    Exchange exchange{watched, listening, newcomer};
    if (static_cast<unsigned char>(first[0]) == TlsHandshakeRecord) {
        watched.expire_in(limits.handshake);
        tcp::socket* const socket = watched.registered();
        if (!socket)
            co_return;
        TlsSession stream{listening.tls.context->native_handle(), *socket, already_read};
        if (!stream.valid() || !co_await stream.handshake())
            co_return;
        watched.expire_in(limits.head);
        co_await exchange.run(stream);
        watched.expire_in(limits.stalled_write);
        co_await stream.shutdown();
    } else {
        watched.expire_in(limits.head);
        co_await exchange.run(watched, already_read);
    }
}

// How late a deadline may be kept: a tenth of the shortest limit, within 10 ms and half a second.
std::chrono::milliseconds sweep_step(ConnectionLimits const& limits) {
    auto const shortest = std::min({limits.first_byte, limits.handshake, limits.head, limits.stalled_write});
    return std::clamp(shortest / 10, std::chrono::milliseconds{10}, std::chrono::milliseconds{500});
}

} // namespace

std::size_t Listening::quietest_lane(std::size_t own) const {
    std::size_t quietest = own;
    for (std::size_t lane = 0; lane < runtime.lane_count(); ++lane) {
        if (open_on_lane[lane].load(std::memory_order_relaxed) <
            open_on_lane[quietest].load(std::memory_order_relaxed))
            quietest = lane;
    }
    return quietest;
}

bool Listening::close_oldest_newcomer() const {
    std::shared_ptr<Newcomer> oldest;
    {
        std::lock_guard lock{newcomers_mutex};
        if (newcomers.empty())
            return false;
        oldest = std::move(newcomers.front());
        newcomers.pop_front();
        oldest->listed = false;
    }
    asio::post(oldest->lane, [oldest] {
        if (oldest->watched != nullptr)
            oldest->watched->close();
    });
    return true;
}

bool Listening::has_newcomers() const {
    std::lock_guard lock{newcomers_mutex};
    return !newcomers.empty();
}

std::optional<Admission> Admission::take(std::shared_ptr<Listening const> listening, std::size_t lane) {
    std::size_t const open = listening->open_connections.fetch_add(1);
    // Those closed to make way end on their lanes soon after; this bounds how many may be closing.
    std::size_t const closing_at_most = listening->max_connections / 8 + 4;
    bool const placed =
        open < listening->max_connections ||
        (open < listening->max_connections + closing_at_most && listening->close_oldest_newcomer());
    if (!placed) {
        listening->open_connections.fetch_sub(1);
        return std::nullopt;
    }
    listening->open_on_lane[lane].fetch_add(1, std::memory_order_relaxed);
    return Admission{std::move(listening), lane};
}

Admission::~Admission() {
    if (listening_) {
        listening_->open_on_lane[lane_].fetch_sub(1, std::memory_order_relaxed);
        listening_->open_connections.fetch_sub(1);
    }
}

asio::awaitable<void> serve_connection(core::UniqueFd socket, Admission admission) {
    ConnectionLimits const& limits = admission.listening().server->options().limits;
    auto& lane = static_cast<asio::io_context&>(
        asio::query(co_await asio::this_coro::executor, asio::execution::context));
    Watched watched{std::move(socket), lane, sweep_step(limits)};
    watched.expire_in(limits.first_byte);
    NewcomerPlace newcomer{admission.listening(), watched, co_await asio::this_coro::executor};
    try {
        co_await serve(watched, admission.listening(), newcomer);
    } catch (...) {
        // The connection just ends: there is no one to tell.
    }
}

} // namespace varnello::media::detail
