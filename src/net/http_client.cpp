#include "net/http_client.hpp"

#include "net/curl_handles.hpp"

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <variant>

namespace varnello::net {

namespace {

using namespace asio::experimental::awaitable_operators;

// (The carried bool only sidesteps asio 1.22's ambiguous traits for a bare error_code signature.)
using Doorbell = asio::experimental::concurrent_channel<void(asio::error_code, bool)>;

constexpr char UserAgent[] = "VarnelloDesktop/" VARNELLO_VERSION;
constexpr long ConnectTimeoutMs = 30'000;
constexpr long KeepAliveIdleSeconds = 15;
constexpr long KeepAliveIntervalSeconds = 15;
constexpr int KeepAliveProbes = 3;
constexpr long MaxRedirects = 10;
constexpr long PooledConnections = 64;
constexpr long IdleConnectionSeconds = 90;
constexpr long ReceiveBufferBytes = 256 * 1024;
constexpr long UploadBufferBytes = 256 * 1024;
// Links name web peers only: never local files, mail, directory or terminal protocols.
constexpr char Protocols[] = "http,https";
constexpr std::string_view NotHttp = "only http and https links can be used";
constexpr std::string_view RedirectNotHttp = "a redirect led to a link that is not http or https";

bool iequals(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

std::string_view trim(std::string_view text) {
    auto const blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

} // namespace

std::optional<std::string_view> HttpHead::header(std::string_view name) const {
    for (auto const& h : headers)
        if (iequals(h.name, name))
            return h.value;
    return std::nullopt;
}

core::Result<void> check_http_url(std::string_view url) {
    auto const starts_with = [&](std::string_view prefix) {
        return url.size() >= prefix.size() && iequals(url.substr(0, prefix.size()), prefix);
    };
    if (!starts_with("http://") && !starts_with("https://"))
        return std::unexpected(core::Error::argument(std::string{NotHttp}));
    return {};
}

bool is_refused_link(core::Error const& error) {
    return error.text() == NotHttp || error.text() == RedirectNotHttp;
}

bool valid_header_name(std::string_view name) {
    constexpr std::string_view Punctuation = "!#$%&'*+-.^_`|~";
    return !name.empty() && std::ranges::all_of(name, [&](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               Punctuation.find(c) != std::string_view::npos;
    });
}

bool valid_header_value(std::string_view value) {
    return value.find_first_of(std::string_view{"\r\n\0", 3}) == std::string_view::npos;
}

// Runs a sink's call on the client's thread, where no exception may reach curl's frames.
template<typename Call>
core::Result<void> run_here(Call const& call) noexcept {
    try {
        return call();
    } catch (std::exception const& e) {
        return std::unexpected(core::Error::failed(e.what()));
    } catch (...) {
        return std::unexpected(core::Error::failed("the answer's receiver failed"));
    }
}

// What one request shares between its awaiting coroutine and the client's thread. Members under
// `mutex` are touched by both; the rest belongs to the client's thread alone.
struct Exchange {
    std::mutex mutex;
    // Belongs to the awaiting coroutine, on its executor; gone once it stops waiting, so the client's
    // thread, which may hold the exchange longer, never completes onto a runtime that has ended.
    std::shared_ptr<Doorbell> bell;

    // Request body: the chunk curl is copying from, and what the coroutine should do next.
    std::uint64_t body_size_bytes = 0;
    std::string send_chunk;
    std::size_t send_pos = 0;
    std::uint64_t sent_bytes = 0; // handed to curl since the last rewind
    bool want_chunk = false;
    unsigned rewinds = 0;

    // Answer.
    std::size_t receive_limit_bytes = 0;
    bool keep_body = false;
    std::string received;
    bool head_ready = false;
    HttpHead head;
    bool done = false;
    CURLcode code = CURLE_OK;
    std::string detail;
    std::optional<core::Error> sink_failure; // what a sink on the client's thread refused with

    // Paused directions, resumed by the client's thread when the coroutine has made room.
    bool send_paused = false;
    bool receive_paused = false;

    // Client thread only.
    CurlEasy easy;
    CurlSlist header_list;
    std::shared_ptr<std::string const> trusted_pem; // read by curl's TLS set-up
    char error_buffer[CURL_ERROR_SIZE] = {};
    long block_status = 0;
    std::vector<HttpHeader> block_headers;
    bool skipping_block = false; // the body of an interim answer or a redirect being followed
    // A sink that runs here rather than in the awaiting coroutine (HttpSink::write).
    std::function<core::Result<void>(HttpHead const&)> head_here;
    std::function<core::Result<void>(std::span<char const>)> write_here;
    bool head_given = false;

    // Called with `mutex` held.
    void ring() {
        if (bell)
            bell->try_send(asio::error_code{}, true);
    }

    // Called with `mutex` held, on the client's thread.
    void publish_head() {
        if (head_ready)
            return;
        head_ready = true;
        curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &head.status);
        head.headers = block_headers;
    }

    // Client thread: hands the head to a sink that runs here, once. False when the sink refused it.
    bool give_head_here() {
        if (head_given)
            return true;
        head_given = true;
        HttpHead copy;
        {
            std::lock_guard lock{mutex};
            publish_head();
            copy = head;
        }
        return !head_here || refused_by(run_here([&] { return head_here(copy); }));
    }

    // Client thread: keeps a sink's failure for the awaiting coroutine. False when there was one.
    bool refused_by(core::Result<void> outcome) {
        if (outcome)
            return true;
        std::lock_guard lock{mutex};
        if (!sink_failure)
            sink_failure = std::move(outcome).error();
        return false;
    }
};

namespace {

size_t on_header(char* data, size_t, size_t n, void* user) {
    auto& x = *static_cast<Exchange*>(user);
    std::string_view const line{data, n};
    if (line.starts_with("HTTP/")) {
        x.block_headers.clear();
        auto const space = line.find(' ');
        x.block_status =
            space == std::string_view::npos ? 0 : std::atol(std::string{line.substr(space + 1, 3)}.c_str());
        x.skipping_block = false;
        return n;
    }
    if (trim(line).empty()) {
        // Interim answers and redirects that will be followed carry no body for the caller.
        bool const redirect =
            x.block_status >= 300 && x.block_status < 400 &&
            std::ranges::any_of(x.block_headers, [](auto const& h) { return iequals(h.name, "location"); });
        x.skipping_block = (x.block_status >= 100 && x.block_status < 200) || redirect;
        return n;
    }
    auto const colon = line.find(':');
    if (colon != std::string_view::npos)
        x.block_headers.push_back(
            {std::string{trim(line.substr(0, colon))}, std::string{trim(line.substr(colon + 1))}});
    return n;
}

size_t on_write(char* data, size_t, size_t n, void* user) {
    auto& x = *static_cast<Exchange*>(user);
    if (x.skipping_block)
        return n;
    if (x.write_here) {
        // Any other count than `n` makes curl end the request with a write error.
        if (!x.give_head_here() || !x.refused_by(run_here([&] {
                return x.write_here(std::span<char const>{data, n});
            })))
            return 0;
        return n;
    }
    std::lock_guard lock{x.mutex};
    bool const fresh = !x.head_ready;
    x.publish_head();
    if (!x.keep_body) {
        if (fresh)
            x.ring();
        return n;
    }
    if (!x.received.empty() && x.received.size() + n > x.receive_limit_bytes) {
        x.receive_paused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    bool const was_empty = x.received.empty();
    x.received.append(data, n);
    if (fresh || was_empty)
        x.ring();
    return n;
}

size_t on_read(char* buffer, size_t size, size_t count, void* user) {
    auto& x = *static_cast<Exchange*>(user);
    std::lock_guard lock{x.mutex};
    std::size_t const room = size * count;
    if (x.send_pos < x.send_chunk.size()) {
        std::size_t const n = std::min(room, x.send_chunk.size() - x.send_pos);
        std::memcpy(buffer, x.send_chunk.data() + x.send_pos, n);
        x.send_pos += n;
        x.sent_bytes += n;
        // Ask for the next chunk as soon as this one is drained, while curl still sends its buffer.
        if (x.send_pos == x.send_chunk.size() && x.sent_bytes < x.body_size_bytes && !x.want_chunk) {
            x.want_chunk = true;
            x.ring();
        }
        return n;
    }
    if (x.sent_bytes >= x.body_size_bytes)
        return 0;
    x.send_paused = true;
    if (!x.want_chunk) {
        x.want_chunk = true;
        x.ring();
    }
    return CURL_READFUNC_PAUSE;
}

int on_seek(void* user, curl_off_t offset, int origin) {
    auto& x = *static_cast<Exchange*>(user);
    if (origin != SEEK_SET || offset != 0)
        return CURL_SEEKFUNC_CANTSEEK;
    std::lock_guard lock{x.mutex};
    x.send_chunk.clear();
    x.send_pos = 0;
    x.sent_bytes = 0;
    ++x.rewinds;
    x.want_chunk = x.body_size_bytes > 0;
    x.ring();
    return CURL_SEEKFUNC_OK;
}

int on_socket_options(void*, curl_socket_t socket, curlsocktype purpose) {
    // libcurl sets idle time and interval but has no option for the probe count.
    if (purpose == CURLSOCKTYPE_IPCXN) {
        int const probes = KeepAliveProbes;
        ::setsockopt(socket, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
    }
    return CURL_SOCKOPT_OK;
}

// Sockets that a program started in place of this one must not inherit.
curl_socket_t open_socket(void*, curlsocktype, curl_sockaddr* address) {
    int const fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    return fd < 0 ? CURL_SOCKET_BAD : fd;
}

// The descriptors of this process, without the one that lists them.
std::set<int> open_descriptors() {
    std::set<int> fds;
    struct Close {
        void operator()(DIR* dir) const noexcept { ::closedir(dir); }
    };
    std::unique_ptr<DIR, Close> dir{::opendir("/proc/self/fd")};
    if (!dir)
        return fds;
    while (dirent const* entry = ::readdir(dir.get()))
        if (entry->d_name[0] != '.' && std::atoi(entry->d_name) != ::dirfd(dir.get()))
            fds.insert(std::atoi(entry->d_name));
    return fds;
}

// curl makes the multi handle's wakeup sockets without close-on-exec and offers no hook for them,
// so whatever appears while it is made gets the flag. Should another thread open a descriptor
// meanwhile, marking it too is harmless: no descriptor of the program is meant to be inherited.
CurlMulti make_multi() {
    auto const before = open_descriptors();
    CurlMulti multi{curl_multi_init()};
    for (int const fd : open_descriptors())
        if (!before.contains(fd))
            if (int const flags = ::fcntl(fd, F_GETFD); flags >= 0 && !(flags & FD_CLOEXEC))
                ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    return multi;
}

std::string error_text(CURLcode code, std::string const& detail) {
    // The first link was checked before the request; only a redirect can lead elsewhere.
    if (code == CURLE_UNSUPPORTED_PROTOCOL)
        return std::string{RedirectNotHttp};
    std::string text = curl_easy_strerror(code);
    if (!detail.empty() && detail != text)
        text.append(" \u2190 ").append(detail);
    return text;
}

// Request body buffers, handed from one request to the next. An upload sends its file as many
// requests of a few chunks each; fresh buffers for each would cost page faults on every byte of
// them, and the allocator gives large freed blocks straight back to the kernel.
class BufferShelf {
public:
    std::string take() {
        std::lock_guard lock{mutex_};
        if (kept_.empty())
            return {};
        std::string buffer = std::move(kept_.back());
        kept_.pop_back();
        buffer.clear();
        return buffer;
    }

    void put(std::string buffer) {
        if (buffer.capacity() < MinKeptBytes)
            return;
        std::lock_guard lock{mutex_};
        if (kept_.size() < MaxKept)
            kept_.push_back(std::move(buffer));
    }

private:
    static constexpr std::size_t MinKeptBytes = 64 * 1024;
    // Two per request (the one curl sends from and the one being filled) for the uploads usually
    // in flight.
    static constexpr std::size_t MaxKept = 16;
    std::mutex mutex_;
    std::vector<std::string> kept_;
};

} // namespace

// The client's thread owns the multi handle; every curl call on a handle in it happens there.
struct HttpClient::Impl {
    ClientRole role;
    BufferShelf shelf;
    CurlMulti multi;
    std::mutex mutex;
    std::vector<std::function<void()>> commands;
    bool stopping = false;
    std::map<CURL*, std::shared_ptr<Exchange>> active; // client thread only
    std::jthread thread;

    explicit Impl(ClientRole role_) : role{role_} {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            throw std::runtime_error{"http client"};
        multi = make_multi();
        if (!multi)
            throw std::runtime_error{"http client"};
        curl_multi_setopt(multi.get(), CURLMOPT_MAXCONNECTS, PooledConnections);
        thread = std::jthread{[this] { run(); }};
    }

    ~Impl() {
        post({}, true);
        thread.join();
        for (auto& [easy, x] : active)
            curl_multi_remove_handle(multi.get(), easy);
        active.clear();
        commands.clear();
        multi.reset();
        curl_global_cleanup();
    }

    void post(std::function<void()> command, bool stop = false) {
        {
            std::lock_guard lock{mutex};
            if (command)
                commands.push_back(std::move(command));
            stopping = stopping || stop;
        }
        curl_multi_wakeup(multi.get());
    }

    void run() {
        for (;;) {
            std::vector<std::function<void()>> batch;
            {
                std::lock_guard lock{mutex};
                if (stopping)
                    return;
                batch.swap(commands);
            }
            for (auto& command : batch)
                command();
            int running = 0;
            curl_multi_perform(multi.get(), &running);
            int left = 0;
            while (CURLMsg* message = curl_multi_info_read(multi.get(), &left))
                if (message->msg == CURLMSG_DONE)
                    finish(message->easy_handle, message->data.result);
            curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
        }
    }

    void add(std::shared_ptr<Exchange> x) {
        CURL* easy = x->easy.get();
        if (curl_multi_add_handle(multi.get(), easy) != CURLM_OK) {
            std::lock_guard lock{x->mutex};
            x->done = true;
            x->code = CURLE_FAILED_INIT;
            x->ring();
            return;
        }
        active.emplace(easy, std::move(x));
    }

    void finish(CURL* easy, CURLcode code) {
        auto const found = active.find(easy);
        if (found == active.end())
            return;
        auto x = found->second;
        // An answer without a body still has its head checked by a sink that runs here.
        if (code == CURLE_OK && x->write_here)
            x->give_head_here();
        {
            std::lock_guard lock{x->mutex};
            if (code == CURLE_OK)
                x->publish_head();
            x->done = true;
            x->code = code;
            x->detail = x->error_buffer;
            x->ring();
        }
        drop(*x);
    }

    // Takes the handle out of the pool's work; the connection goes back to the pool if it is clean.
    void drop(Exchange& x) {
        CURL* easy = x.easy.get();
        if (!easy || !active.contains(easy))
            return;
        curl_multi_remove_handle(multi.get(), easy);
        auto keep = active.at(easy); // `x` may belong to the map entry being erased
        active.erase(easy);
        keep->easy.reset();
        keep->header_list.reset();
        // What a sink here holds (a download's file) is let go with the request.
        keep->head_here = nullptr;
        keep->write_here = nullptr;
    }

    // Posting helpers, built outside the coroutine: GCC 12 mishandles lambdas that capture a
    // coroutine's parameters.
    void post_add(std::shared_ptr<Exchange> x) {
        post([this, x = std::move(x)] { add(x); });
    }
    void post_resume(std::shared_ptr<Exchange> x) {
        post([this, x = std::move(x)] { resume(*x); });
    }
    void post_drop(std::shared_ptr<Exchange> x) {
        post([this, x = std::move(x)] { drop(*x); });
    }

    void resume(Exchange& x) {
        if (!x.easy || !active.contains(x.easy.get()))
            return;
        bool paused = false;
        {
            std::lock_guard lock{x.mutex};
            paused = x.send_paused || x.receive_paused;
            x.send_paused = false;
            x.receive_paused = false;
        }
        if (paused)
            curl_easy_pause(x.easy.get(), CURLPAUSE_CONT);
    }
};

namespace {

struct Trusted {
    std::mutex mutex;
    std::shared_ptr<std::string const> pem; // certificates, one after another
};

Trusted& trusted() {
    static Trusted made;
    return made;
}

std::shared_ptr<std::string const> trusted_pem() {
    std::lock_guard lock{trusted().mutex};
    return trusted().pem;
}

// Adds the trusted certificates to the store that already holds the system's.
CURLcode add_trusted(CURL*, void* ssl_ctx, void* pem) {
    auto const& text = *static_cast<std::string const*>(pem);
    std::unique_ptr<BIO, decltype(&BIO_free)> in{BIO_new_mem_buf(text.data(), static_cast<int>(text.size())),
                                                 BIO_free};
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
    while (X509* certificate = PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr)) {
        // A certificate already there (from an earlier connection) is not an error.
        (void)X509_STORE_add_cert(store, certificate);
        X509_free(certificate);
    }
    return CURLE_OK;
}

core::Result<std::shared_ptr<Exchange>> prepare(HttpRequest const& request) {
    auto x = std::make_shared<Exchange>();
    x->easy.reset(curl_easy_init());
    if (!x->easy)
        return std::unexpected(core::Error::failed("couldn't create a request"));
    CURL* easy = x->easy.get();

    for (auto const& h : request.headers) {
        if (!valid_header_name(h.name))
            return std::unexpected(core::Error::failed("invalid header name \"" + h.name + "\""));
        if (!valid_header_value(h.value))
            return std::unexpected(core::Error::failed("invalid header value for \"" + h.name + "\""));
        // With a body its length is ours to state.
        if (request.body && (iequals(h.name, "content-length") || iequals(h.name, "transfer-encoding")))
            continue;
        // curl drops a header written "Name:" and sends "Name;" as an empty one.
        std::string const line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
        curl_slist* grown = curl_slist_append(x->header_list.get(), line.c_str());
        if (!grown)
            return std::unexpected(core::Error::failed("couldn't create a request"));
        (void)x->header_list.release();
        x->header_list.reset(grown);
    }
    if (request.body) {
        // Waiting for "100 Continue" costs a round trip or a second per request; storage answers
        // refusals at once anyway.
        curl_slist* grown = curl_slist_append(x->header_list.get(), "Expect:");
        if (!grown)
            return std::unexpected(core::Error::failed("couldn't create a request"));
        (void)x->header_list.release();
        x->header_list.reset(grown);
    }

    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    // A libcurl that can't keep requests and redirects to http and https must not send them.
    if (curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, Protocols) != CURLE_OK ||
        curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, Protocols) != CURLE_OK)
        return std::unexpected(core::Error::failed("couldn't limit the request to http and https"));
    // Signed storage links must reach the server byte for byte.
    curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy, CURLOPT_USERAGENT, UserAgent);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, x->header_list.get());
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, ConnectTimeoutMs);
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPIDLE, KeepAliveIdleSeconds);
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPINTVL, KeepAliveIntervalSeconds);
    curl_easy_setopt(easy, CURLOPT_SOCKOPTFUNCTION, on_socket_options);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, open_socket);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, MaxRedirects);
    curl_easy_setopt(easy, CURLOPT_MAXAGE_CONN, IdleConnectionSeconds);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if ((x->trusted_pem = trusted_pem())) {
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, add_trusted);
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, x->trusted_pem.get());
    }
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, ReceiveBufferBytes);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, x->error_buffer);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, x.get());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_write);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, x.get());

    if (request.body) {
        x->body_size_bytes = request.body->size_bytes;
        curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(request.body->size_bytes));
        curl_easy_setopt(easy, CURLOPT_UPLOAD_BUFFERSIZE, UploadBufferBytes);
        curl_easy_setopt(easy, CURLOPT_READFUNCTION, on_read);
        curl_easy_setopt(easy, CURLOPT_READDATA, x.get());
        curl_easy_setopt(easy, CURLOPT_SEEKFUNCTION, on_seek);
        curl_easy_setopt(easy, CURLOPT_SEEKDATA, x.get());
        if (request.method != "PUT")
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    } else if (request.method == "HEAD") {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (request.method != "GET") {
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }

    if (request.time_limit)
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS,
                         static_cast<long>(std::max<std::int64_t>(request.time_limit->count(), 1)));

    x->keep_body = static_cast<bool>(request.sink.body);
    if (request.sink.write) {
        x->head_here = request.sink.head;
        x->write_here = request.sink.write;
        x->keep_body = false;
    }
    x->receive_limit_bytes = std::max<std::size_t>(request.receive_buffer_bytes, 1);
    return x;
}

// Drives one request from the awaiting coroutine: feeds body chunks, hands the answer to the sink.
// Leaving early, however it happens, takes the handle out of the client's work.
asio::awaitable<core::Result<HttpHead>> pump(HttpClient::Impl& impl, std::shared_ptr<Exchange> x,
                                             HttpRequest& request) {
    std::string chunk = request.body ? impl.shelf.take() : std::string{};
    struct Abandon {
        HttpClient::Impl& impl;
        std::shared_ptr<Exchange> x;
        std::string& chunk;
        ~Abandon() {
            std::string sent;
            {
                std::lock_guard lock{x->mutex};
                x->bell.reset();
                // Past this point curl finds nothing more to send, should it still ask.
                sent.swap(x->send_chunk);
                x->send_pos = 0;
            }
            impl.post_drop(x);
            impl.shelf.put(std::move(sent));
            impl.shelf.put(std::move(chunk));
        }
    } abandon{impl, x, chunk};
    if (request.body)
        x->send_chunk = impl.shelf.take(); // empty: nothing is sent before the first chunk

    impl.post_add(x);

    std::string taken;
    bool head_given = static_cast<bool>(request.sink.write); // the client's thread gives it
    unsigned rewinds_seen = 0;
    for (;;) {
        bool want_chunk = false;
        bool done = false;
        unsigned rewinds = 0;
        bool head_now = false;
        HttpHead head;
        {
            std::lock_guard lock{x->mutex};
            want_chunk = x->want_chunk;
            rewinds = x->rewinds;
            if (x->head_ready && !head_given) {
                head_now = true;
                head = x->head;
            }
            taken.clear();
            taken.swap(x->received);
            done = x->done && taken.empty();
            if (x->done && x->sink_failure)
                co_return std::unexpected(*x->sink_failure);
            if (x->done && x->code != CURLE_OK)
                co_return std::unexpected(core::Error::failed(error_text(x->code, x->detail)));
        }
        bool const received_any = !taken.empty();

        if (request.body && rewinds != rewinds_seen) {
            rewinds_seen = rewinds;
            if (request.body->rewind)
                request.body->rewind();
        }
        if (head_now) {
            head_given = true;
            if (request.sink.head)
                if (auto accepted = request.sink.head(head); !accepted)
                    co_return std::unexpected(std::move(accepted).error());
        }
        if (received_any) {
            auto stored = co_await request.sink.body(std::span<char const>{taken});
            if (!stored)
                co_return std::unexpected(std::move(stored).error());
            impl.post_resume(x);
        }
        if (want_chunk && request.body) {
            chunk.clear();
            if (auto produced = co_await request.body->next(chunk); !produced)
                co_return std::unexpected(
                    std::move(produced).error().prefixed("error sending the request body \u2190 "));
            bool fits = false;
            {
                std::lock_guard lock{x->mutex};
                // A rewind while the chunk was made leaves it stale: the loop asks again from the start.
                if (x->rewinds == rewinds_seen) {
                    fits = x->sent_bytes + chunk.size() <= x->body_size_bytes && !chunk.empty();
                    if (fits) {
                        x->send_chunk.swap(chunk);
                        x->send_pos = 0;
                        x->want_chunk = false;
                    }
                } else {
                    fits = true;
                }
            }
            if (!fits)
                co_return std::unexpected(core::Error::failed(
                    "error sending the request body \u2190 the body did not match its stated length"));
            impl.post_resume(x);
            continue;
        }
        if (done) {
            std::lock_guard lock{x->mutex};
            co_return x->head;
        }
        if (received_any)
            continue;
        co_await x->bell->async_receive(asio::use_awaitable);
    }
}

asio::awaitable<void> wait_cancelled(core::CancelToken token) {
    co_await token.cancelled();
}

} // namespace

HttpClient::HttpClient(ClientRole role) : impl_{std::make_unique<Impl>(role)} {}
HttpClient::~HttpClient() = default;

asio::awaitable<core::Result<HttpHead>> HttpClient::fetch(HttpRequest request) {
    if (auto const checked = check_http_url(request.url); !checked)
        co_return std::unexpected(checked.error());
    if (request.sink.write && impl_->role == ClientRole::shared)
        co_return std::unexpected(
            core::Error::failed("a request that writes on the client's thread needs a dedicated client"));
    if (request.token && request.token->is_cancelled())
        co_return std::unexpected(core::Error::cancelled());
    auto x = CO_TRY(prepare(request));
    x->bell = std::make_shared<Doorbell>(co_await asio::this_coro::executor, 1);

    if (!request.token)
        co_return co_await pump(*impl_, x, request);
    auto const token = *request.token;
    auto outcome = co_await (pump(*impl_, x, request) || wait_cancelled(token));
    if (outcome.index() == 1)
        co_return std::unexpected(core::Error::cancelled());
    co_return std::get<0>(std::move(outcome));
}

HttpClient& http_client() {
    static HttpClient client;
    return client;
}

void trust_certificate(std::string_view pem) {
    std::lock_guard lock{trusted().mutex};
    trusted().pem =
        std::make_shared<std::string const>((trusted().pem ? *trusted().pem : "") + std::string{pem});
}

} // namespace varnello::net
