/*
 * A small HTTP/1.1 server on the loopback address that plays object storage for tests and
 * misbehaves on request. An accept thread gives each connection a worker, whose loop reads a
 * request head, records it, applies the fault named by the markers, then takes in an upload or
 * sends a file or generated bytes. The markers come from the URL's query or from the rule in the
 * options. One mutex guards the shared lists and the stop and release flags, and one condition
 * variable wakes those waiting on them. Destruction sets the stop flag, shuts the sockets down to
 * unblock the threads, and joins them.
 */
#include "support/storage_server.hpp"

#include "core/md5.hpp"
#include "core/unique_fd.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

namespace varnello::testing {

namespace {

// Ignores case, as HTTP header names need; texts of different lengths are unequal.
bool iequals(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) { return std::tolower(x) == std::tolower(y); });
}

std::string percent_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A '%' without two hex digits after it is copied as it stands: "a%2Fb" becomes "a/b",
        // while "50%" stays "50%". A '+' isn't turned into a space.
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(text[i + 1]) &&
            std::isxdigit(text[i + 2])) {
            out.push_back(static_cast<char>(std::stoi(std::string{text.substr(i + 1, 2)}, nullptr, 16)));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// "fault=drop&etag=%22x%22" gives fault → drop and etag → "x" with its quotes. Items without '='
// are left out, a repeated name keeps its last value, and only values are decoded, not names.
std::map<std::string, std::string> parse_markers(std::string_view query) {
    std::map<std::string, std::string> markers;
    while (!query.empty()) {
        auto const amp = query.find('&');
        auto const item = query.substr(0, amp);
        auto const eq = item.find('=');
        if (eq != std::string_view::npos)
            markers[std::string{item.substr(0, eq)}] = percent_decode(item.substr(eq + 1));
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    }
    return markers;
}

// "close-after:100" → ("close-after", 100)
std::pair<std::string, std::uint64_t> split_fault(std::string const& fault) {
    auto const colon = fault.find(':');
    if (colon == std::string::npos)
        return {fault, 0};
    return {fault.substr(0, colon), std::stoull(fault.substr(colon + 1))};
}

// Counts characters, not bytes: the fourth in the pattern takes two bytes in UTF-8, so 4
// characters make 5 bytes and 6 make 7. The Content-Length of the answer is still in bytes.
std::string error_body(std::uint64_t chars) {
    std::string body;
    constexpr std::string_view Pattern[] = {"<", "E", "r", "\xc3\xa9", "o", ">"};
    for (std::uint64_t i = 0; i < chars; ++i)
        body.append(Pattern[i % std::size(Pattern)]);
    return body;
}

std::string_view status_text(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 206:
        return "Partial Content";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 416:
        return "Range Not Satisfiable";
    case 501:
        return "Not Implemented";
    case 503:
        return "Service Unavailable";
    // Codes not listed, such as the 500 for a failed store, get a filler phrase; clients go by the
    // number.
    default:
        return "Status";
    }
}

} // namespace

// The first header of that name wins. A missing header and an empty one both give an empty string.
std::string SeenRequest::header(std::string_view name) const {
    for (auto const& [n, v] : headers)
        if (iequals(n, name))
            return v;
    return {};
}

namespace {

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t const n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// A PUT body on its way to its path under the root: written to a file beside it as it arrives, and
// put in place only once it came whole, so a GET never serves half a body.
struct StoredBody {
    std::filesystem::path target;
    std::filesystem::path part;
    core::UniqueFd fd;
    bool wanted = false;

    StoredBody(StorageServer::Options const& options, std::string const& path) {
        // When any of these holds, the object stays inert: no file is made, the descriptor stays
        // closed, and keep() reports success.
        if (!options.store_puts || options.root.empty() || path.size() < 2 ||
            path.find("..") != std::string::npos)
            return;
        wanted = true;
        // The leading slash is dropped because joining a path with an absolute one would discard
        // the root.
        target = options.root / path.substr(1);
        // A failure here isn't reported on its own: mkstemp then fails too, the descriptor stays
        // closed, and keep() returns false.
        std::error_code ignored;
        std::filesystem::create_directories(target.parent_path(), ignored);
        std::string name = target.string() + ".put-XXXXXX";
        // mkstemp fills in the X's in `name` itself. The file lies in the target's own folder, so
        // the later rename stays within one file system.
        fd.reset(::mkstemp(name.data()));
        if (fd)
            part = name;
    }
    StoredBody(StoredBody const&) = delete;
    StoredBody& operator=(StoredBody const&) = delete;
    // Any way out before keep() succeeds, such as a cut upload or a status marker, removes the
    // partial file here.
    ~StoredBody() {
        if (!part.empty())
            ::unlink(part.c_str());
    }

    // Puts the whole body in place; false when it was wanted and couldn't be stored.
    bool keep() {
        if (!wanted)
            return true;
        // The descriptor is closed when the file couldn't be made or a write to it failed, and
        // both count as not stored. The rename replaces an older file in one step.
        if (!fd || ::fsync(fd.get()) != 0 || ::rename(part.c_str(), target.c_str()) != 0)
            return false;
        // The temporary name no longer exists, so the destructor has nothing to unlink.
        part.clear();
        return true;
    }
};

} // namespace

// The options, listener and port are set before the accept thread starts and are read without the
// lock after that. The fields from `stopping` to `accepted` are touched under `mutex`.
struct StorageServer::Impl {
    Options options;
    core::UniqueFd listener;
    std::uint16_t port = 0;
    std::thread acceptor;

    mutable std::mutex mutex;
    std::condition_variable stopped_cv;
    bool stopping = false;
    // Stays set once release() is called, so later "pause-after" answers run straight through.
    bool released = false;
    std::vector<SeenRequest> seen;
    // Finished threads stay here too, until the destructor joins them.
    std::vector<std::thread> workers;
    std::vector<int> open_fds;
    std::size_t accepted = 0;
    std::atomic<std::uint64_t> get_body_bytes{0}; // GET body bytes handed to the sockets

    explicit Impl(Options o) : options{std::move(o)} {
        listener.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        int const yes = 1;
        ::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the kernel pick a free one, which getsockname reads back below.
        address.sin_port = htons(options.port);
        if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener.get(), 128) != 0)
            throw std::runtime_error{"storage server: can't listen"};
        socklen_t length = sizeof address;
        ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
        // Started last, when the fields it uses are ready; a throw above leaves no thread to join.
        acceptor = std::thread{[this] { accept_loop(); }};
    }

    ~Impl() {
        {
            // Setting the flag under the mutex keeps a waiter from checking it and then sleeping
            // through the notification. The sockets are shut down but not closed, since each
            // worker closes its own.
            std::lock_guard lock{mutex};
            stopping = true;
            for (int fd : open_fds)
                ::shutdown(fd, SHUT_RDWR);
        }
        stopped_cv.notify_all();
        ::shutdown(listener.get(), SHUT_RDWR);
        // Joined before the workers are collected, so that no new worker can be added afterwards.
        acceptor.join();
        // Moved out of the shared list and joined without the lock, which each worker still needs
        // in order to finish serve().
        std::vector<std::thread> joining;
        {
            std::lock_guard lock{mutex};
            joining.swap(workers);
        }
        for (auto& t : joining)
            t.join();
    }

    void accept_loop() {
        for (;;) {
            int const fd = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
            // Taken only after accept returns, so waiting for a client doesn't block the workers.
            std::lock_guard lock{mutex};
            // A connection that slips in during the stop is closed here, because the destructor
            // has already gone through `open_fds`.
            if (stopping) {
                if (fd >= 0)
                    ::close(fd);
                return;
            }
            if (fd < 0)
                continue;
            ++accepted;
            // Listed under the same lock as the check of `stopping`, so the destructor finds this
            // socket and can wake its worker.
            open_fds.push_back(fd);
            workers.emplace_back([this, fd] { serve(fd); });
        }
    }

    // Sleeps until the server stops or `wait` runs out; true when stopping.
    bool pause(std::chrono::milliseconds wait) {
        std::unique_lock lock{mutex};
        return stopped_cv.wait_for(lock, wait, [this] { return stopping; });
    }
    // Keeps the client waiting with the socket open; only the server's stop ends it.
    void hang() {
        std::unique_lock lock{mutex};
        stopped_cv.wait(lock, [this] { return stopping; });
    }
    // Sleeps until release() or the server stops; true when stopping.
    bool wait_for_release() {
        std::unique_lock lock{mutex};
        stopped_cv.wait(lock, [this] { return stopping || released; });
        return stopping;
    }

    void serve(int fd) {
        Connection connection{*this, fd, {}, 0};
        connection.run();
        std::lock_guard lock{mutex};
        // Taken off the list and closed under one lock. Otherwise the kernel could reuse the
        // number and the destructor would shut down some other descriptor.
        std::erase(open_fds, fd);
        ::close(fd);
    }

    // The returned index lets update() replace the entry once more is known. With recording off it
    // is a meaningless 0, and update() then does nothing.
    std::size_t record(SeenRequest request) {
        std::lock_guard lock{mutex};
        if (!options.record)
            return 0;
        seen.push_back(std::move(request));
        return seen.size() - 1;
    }
    void update(std::size_t index, SeenRequest const& request) {
        std::lock_guard lock{mutex};
        if (options.record && index < seen.size())
            seen[index] = request;
    }

    struct Connection {
        Impl& server;
        int fd;
        // Bytes received but not yet used. They carry over from a head to its body and on to the
        // next request.
        std::string buffer;
        // Requests finished with the connection left open, so it is 0 during the first one.
        unsigned served = 0;

        bool fill() {
            char chunk[65536];
            for (;;) {
                ssize_t const n = ::recv(fd, chunk, sizeof chunk, 0);
                if (n < 0 && errno == EINTR)
                    continue;
                // An orderly close, an error and the destructor's shutdown all end up here.
                if (n <= 0)
                    return false;
                buffer.append(chunk, static_cast<std::size_t>(n));
                return true;
            }
        }
        bool send_all(std::string_view data) {
            while (!data.empty()) {
                // Without MSG_NOSIGNAL, writing to a client that has left would raise SIGPIPE and
                // by default kill the test process.
                ssize_t const n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    return false;
                data.remove_prefix(static_cast<std::size_t>(n));
            }
            return true;
        }

        // Reads up to `limit` body bytes into the record (and its digest) and into `sink` when it is
        // open; false when the peer left. A sink that can't be written is closed, so the body isn't kept.
        bool read_body(SeenRequest& request, std::uint64_t length, std::uint64_t limit,
                       core::UniqueFd* sink = nullptr) {
            core::Md5 md5;
            std::uint64_t done = 0;
            std::uint64_t const want = std::min(length, limit);
            while (done < want) {
                if (buffer.empty() && !fill())
                    break;
                // Never more than this body needs: whatever follows in the buffer belongs to the
                // next request.
                std::size_t const take =
                    static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), want - done));
                std::string_view const part{buffer.data(), take};
                if (server.options.digests)
                    md5.update(part);
                if (server.options.keep_bodies)
                    request.body.append(part);
                // The body is still read to its end after a failed write, so the digest covers it
                // and the connection stays in step.
                if (sink != nullptr && *sink && !write_all(sink->get(), part))
                    sink->reset();
                buffer.erase(0, take);
                done += take;
            }
            // With a length of 1000 and a limit of 100, 100 bytes are read and the result is true,
            // yet `complete` is false. If the client leaves after 40, the result is false and
            // `body_bytes` is 40.
            request.body_bytes = done;
            request.complete = done == length;
            if (server.options.digests)
                request.body_md5 = md5.finish();
            return done == want;
        }

        void run() {
            for (;;) {
                std::size_t head_end;
                // Searched again after each read, since a head may arrive in pieces.
                while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos)
                    if (!fill())
                        return;
                std::string const head = buffer.substr(0, head_end);
                // Takes the blank line too; what remains is the start of the body.
                buffer.erase(0, head_end + 4);
                if (!handle(head))
                    return;
                ++served;
            }
        }

        // Without a length the body ends where the connection does.
        bool answer(int status, std::vector<std::pair<std::string, std::string>> headers,
                    std::string_view body, std::optional<std::uint64_t> declared = std::nullopt,
                    bool with_length = true) {
            // `declared` lets the caller announce a length without passing the body, as
            // serve_get() does before streaming it in chunks.
            std::string out =
                "HTTP/1.1 " + std::to_string(status) + " " + std::string{status_text(status)} + "\r\n";
            for (auto const& [n, v] : headers)
                out += n + ": " + v + "\r\n";
            if (with_length)
                out += "Content-Length: " + std::to_string(declared.value_or(body.size())) + "\r\n";
            else
                out += "Connection: close\r\n";
            out += "\r\n";
            out.append(body);
            return send_all(out);
        }

        // Returns false when the connection must end.
        bool handle(std::string const& head) {
            SeenRequest request;
            auto const line_end = head.find("\r\n");
            std::string_view const line{head.data(), std::min(line_end, head.size())};
            auto const sp1 = line.find(' ');
            // The target lies between the first and the last space: in "GET /a HTTP/1.1" they are
            // at 3 and 6, which leaves "/a". With one space or none, the connection ends with no
            // answer and no record.
            auto const sp2 = line.rfind(' ');
            if (sp1 == std::string_view::npos || sp2 == sp1)
                return false;
            request.method = std::string{line.substr(0, sp1)};
            request.target = std::string{line.substr(sp1 + 1, sp2 - sp1 - 1)};
            std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
            while (pos < head.size()) {
                // The last header has no line break after it, as the head was cut there; the
                // minimum turns "not found" into the end of the head, and the step of 2 then ends
                // the loop.
                auto const end = std::min(head.find("\r\n", pos), head.size());
                std::string_view const h{head.data() + pos, end - pos};
                auto const colon = h.find(':');
                if (colon != std::string_view::npos) {
                    auto value = h.substr(colon + 1);
                    while (!value.empty() && value.front() == ' ')
                        value.remove_prefix(1);
                    request.headers.emplace_back(std::string{h.substr(0, colon)}, std::string{value});
                }
                pos = end + 2;
            }

            auto const question = request.target.find('?');
            std::string const path = request.target.substr(0, question);
            std::string markers_text =
                question == std::string::npos ? std::string{} : request.target.substr(question + 1);
            // The rule sees the request line and headers, before the body is read. A non-empty
            // answer replaces the URL's markers altogether. It is called without the lock, so
            // workers may run it at the same time.
            if (server.options.rule)
                if (auto ruled = server.options.rule(request); !ruled.empty())
                    markers_text = ruled;
            auto const markers = parse_markers(markers_text);
            // An absent marker and an empty one both read as empty; where the difference matters,
            // the code asks `markers.contains`.
            auto const marker = [&](std::string const& name) {
                auto const found = markers.find(name);
                return found == markers.end() ? std::string{} : found->second;
            };
            auto const [fault, fault_bytes] = split_fault(marker("fault"));

            std::uint64_t const length =
                request.header("content-length").empty() ? 0 : std::stoull(request.header("content-length"));
            // Chunked bodies aren't parsed, so where this one ends is unknown. The connection
            // closes, or its bytes would be read as the next head.
            if (iequals(request.header("transfer-encoding"), "chunked")) {
                server.record(request);
                answer(501, {{"Connection", "close"}}, "");
                return false;
            }
            bool const close_after = iequals(request.header("connection"), "close");
            // Recorded before any fault acts and before the body arrives, so a test can see a
            // request that is dropped or still under way.
            auto const index = server.record(request);

            if (fault == "drop")
                return false;
            if (fault == "stall") {
                server.hang();
                return false;
            }
            if (fault == "hold") {
                // Reading on until the end of the stream notices the client leaving; the
                // server's stop ends it too.
                char ignored[4096];
                while (::recv(fd, ignored, sizeof ignored, 0) > 0) {
                }
                // Reading ends either because the client left or because the destructor shut the
                // socket down. The destructor sets `stopping` before its shutdown, so the flag
                // tells the two apart. The entry is written directly, since update() would lock
                // the same mutex again.
                std::lock_guard lock{server.mutex};
                request.client_left = !server.stopping;
                if (server.options.record && index < server.seen.size())
                    server.seen[index] = request;
                return false;
            }
            // The first request on a connection is served as usual; a later one has its body read
            // and recorded, then the connection ends without an answer.
            if (fault == "close-if-reused" && served > 0) {
                read_body(request, length, length);
                server.update(index, request);
                return false;
            }

            if (request.method == "PUT" || request.method == "POST") {
                // "close-after:100" on a 1000-byte upload reads 100 bytes, records them as
                // incomplete and ends the connection. These faults give no answer even if the
                // whole body fits within the limit.
                bool const partial_fault = fault == "close-after" || fault == "stall-after";
                StoredBody stored{server.options, path};
                bool const whole =
                    read_body(request, length, partial_fault ? fault_bytes : length, &stored.fd);
                server.update(index, request);
                if (partial_fault) {
                    if (fault == "stall-after")
                        server.hang();
                    return false;
                }
                if (!whole)
                    return false;
                // Comes before keep(), so an upload answered with a forced status is read and
                // recorded but not put in place.
                if (auto const status = marker("status"); !status.empty()) {
                    auto const chars = marker("errbody").empty() ? 0 : std::stoull(marker("errbody"));
                    std::vector<std::pair<std::string, std::string>> headers{
                        {"Content-Type", "application/xml"}};
                    if (markers.contains("location"))
                        headers.emplace_back("Location", marker("location"));
                    return answer(std::stoi(status), headers, error_body(chars)) && !close_after;
                }
                // Put in place before the answer goes out, so a client that has seen the 200 can
                // fetch the file at once.
                if (!stored.keep())
                    return answer(500, {}, "") && !close_after;
                // A marker's value is sent exactly as given, so it must bring its own quotes; the
                // default is the body's MD5 in quotes.
                std::string const etag =
                    markers.contains("etag") ? marker("etag") : "\"" + request.body_md5 + "\"";
                return answer(200, {{"ETag", etag}, {"X-Body-MD5", request.body_md5}}, "") && !close_after;
            }

            if (request.method != "GET" && request.method != "HEAD")
                return answer(501, {}, "") && !close_after;
            if (auto const status = marker("status"); !status.empty()) {
                auto const chars = marker("errbody").empty() ? 0 : std::stoull(marker("errbody"));
                std::vector<std::pair<std::string, std::string>> headers;
                if (markers.contains("location"))
                    headers.emplace_back("Location", marker("location"));
                return answer(std::stoi(status), headers, error_body(chars)) && !close_after;
            }
            return serve_get(request, path, fault, fault_bytes, markers) && !close_after;
        }

        bool serve_get(SeenRequest const& request, std::string const& path, std::string const& fault,
                       std::uint64_t fault_bytes, std::map<std::string, std::string> const& markers) {
            // The content: generated, or a file under the root.
            std::uint64_t size = 0;
            core::UniqueFd file;
            bool generated = path.starts_with("/gen/");
            // "/gen/1000" is 1000 bytes of computed content, with no file behind it.
            if (generated) {
                size = std::stoull(path.substr(5));
            } else {
                if (server.options.root.empty() || path.find("..") != std::string::npos)
                    return answer(404, {}, "");
                file.reset(::open((server.options.root / path.substr(1)).c_str(), O_RDONLY | O_CLOEXEC));
                if (!file)
                    return answer(404, {}, "");
                // Seeking to the end gives the size; the reads below name their own offsets, so
                // the moved position doesn't matter.
                size = static_cast<std::uint64_t>(::lseek(file.get(), 0, SEEK_END));
            }

            std::uint64_t first = 0;
            // Inclusive, as in a Range header. Empty content is set apart because 0 - 1 would wrap
            // to a huge number.
            std::uint64_t last = size == 0 ? 0 : size - 1;
            int status = 200;
            std::vector<std::pair<std::string, std::string>> headers{{"Accept-Ranges", "bytes"}};
            if (auto const etag = markers.find("etag"); etag != markers.end())
                headers.emplace_back("ETag", etag->second);
            if (auto const modified = markers.find("modified"); modified != markers.end())
                headers.emplace_back("Last-Modified", modified->second);
            auto const range = request.header("range");
            if (!range.empty() && fault != "ignore-range" && range.starts_with("bytes=")) {
                // For 1000 bytes of content, "bytes=100-199" gives first 100, last 199 and a count
                // of 100; "bytes=100-" keeps last at 999 and counts 900. An end past the content
                // is cut to its last byte.
                auto const dash = range.find('-');
                first = std::stoull(range.substr(6, dash - 6));
                if (dash + 1 < range.size())
                    last = std::min<std::uint64_t>(last, std::stoull(range.substr(dash + 1)));
                // Empty content has no byte to start at, so every range on it that is parsed here
                // gets a 416.
                if (first >= size)
                    return answer(416, {{"Content-Range", "bytes */" + std::to_string(size)}}, "");
                // A range other than the one asked for, one byte further on.
                if (fault == "wrong-range" && last + 1 < size) {
                    // 100-199 turns into 101-200, in both the Content-Range header and the bytes
                    // sent. A range that already reaches the last byte is left as asked.
                    ++first;
                    ++last;
                }
                status = 206;
                // The marker changes only the total announced after the slash, not the bytes sent.
                auto const total = markers.find("total");
                headers.emplace_back("Content-Range",
                                     "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                         (total != markers.end() ? total->second : std::to_string(size)));
            }
            std::uint64_t const count = size == 0 ? 0 : last - first + 1;
            bool const with_length = !(markers.contains("length") && markers.at("length") == "none");
            // The head goes out alone but announces the full count, so a body cut short below is
            // visible to the client as missing bytes.
            if (!answer(status, headers, "", count, with_length))
                return false;
            if (request.method == "HEAD")
                return true;

            std::uint64_t limit = count;
            if (fault == "close-after" || fault == "stall-after")
                limit = std::min(count, fault_bytes);
            // Without the fault this equals the count, which `sent` doesn't reach inside the loop,
            // so no wait happens. "pause-after:0" waits right after the head.
            std::uint64_t const pause_at = fault == "pause-after" ? std::min(count, fault_bytes) : count;
            // "slow:50" sends 64 KiB at a time and waits 50 ms after each piece.
            std::chrono::milliseconds const step_wait{fault == "slow" ? fault_bytes : 0};
            std::size_t const step = fault == "slow" ? 64 * 1024 : 1024 * 1024;
            std::string chunk;
            for (std::uint64_t sent = 0; sent < limit;) {
                if (sent == pause_at && server.wait_for_release())
                    return false;
                // Ends a chunk exactly at the pause point, or the equality test above would miss
                // it. With 3000000 bytes and "pause-after:1500000", chunks of 1048576 and 451424
                // go out, then the wait begins.
                std::uint64_t const until = sent < pause_at ? std::min(pause_at, limit) : limit;
                std::size_t const n = static_cast<std::size_t>(std::min<std::uint64_t>(step, until - sent));
                chunk.resize(n);
                if (generated) {
                    // Takes the offset within the whole content, not within the range, so a range
                    // lines up with the same part of a full download.
                    for (std::size_t i = 0; i < n; ++i)
                        chunk[i] = generated_byte(first + sent + i);
                } else if (::pread(file.get(), chunk.data(), n, static_cast<off_t>(first + sent)) !=
                           static_cast<ssize_t>(n)) {
                    // A file that shrank since its size was taken can't fill the announced length,
                    // so the connection ends.
                    return false;
                }
                if (!send_all(chunk))
                    return false;
                server.get_body_bytes += n;
                sent += n;
                // Returns early with true when the server stops, so a slow answer doesn't hold up
                // the destructor.
                if (step_wait.count() > 0 && server.pause(step_wait))
                    return false;
            }
            // Reached only when the limit lies below the count; "close-after" with a number at or
            // above it gives a normal, whole answer.
            if (limit < count) {
                if (fault == "stall-after")
                    server.hang();
                return false;
            }
            // Without a Content-Length, closing the connection is what tells the client that the
            // body is over.
            return with_length;
        }
    };
};

StorageServer::StorageServer() : StorageServer(Options{}) {}
StorageServer::StorageServer(Options options) : impl_{std::make_unique<Impl>(std::move(options))} {}
// Defined here, where Impl is complete, because destroying the unique_ptr needs the full type.
StorageServer::~StorageServer() = default;

std::uint16_t StorageServer::port() const {
    return impl_->port;
}

std::string StorageServer::url(std::string_view target) const {
    // The target is appended as it stands, so it must start with a slash and carry any markers
    // already encoded.
    return "http://127.0.0.1:" + std::to_string(impl_->port) + std::string{target};
}

std::vector<SeenRequest> StorageServer::requests() const {
    std::lock_guard lock{impl_->mutex};
    // A copy taken at this moment: a request whose body is still arriving shows as first recorded,
    // without its body fields filled in.
    return impl_->seen;
}

std::uint64_t StorageServer::get_body_bytes_sent() const {
    return impl_->get_body_bytes;
}

void StorageServer::release() {
    {
        // The flag is set under the mutex so that a worker about to wait can't miss it. Answers
        // that are paused now go on, and later ones don't pause.
        std::lock_guard lock{impl_->mutex};
        impl_->released = true;
    }
    impl_->stopped_cv.notify_all();
}

std::size_t StorageServer::connections_accepted() const {
    std::lock_guard lock{impl_->mutex};
    return impl_->accepted;
}

} // namespace varnello::testing
