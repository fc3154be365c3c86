#include "net/http_client.hpp"

#include "net/body_buffers.hpp"
#include "net/curl_handles.hpp"
#include "net/exchange.hpp"
#include "net/header_text.hpp"
#include "net/request_setup.hpp"

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <dirent.h>
#include <fcntl.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <variant>

namespace varnello::net {

namespace {

using namespace asio::experimental::awaitable_operators;

constexpr long PooledConnections = 64;
constexpr std::string_view NotHttp = "only http and https links can be used";
constexpr std::string_view RedirectNotHttp = "a redirect led to a link that is not http or https";
// How often the client's thread looks for silent connections at most, and at least.
constexpr std::chrono::milliseconds LongestLook{1000};
constexpr std::chrono::milliseconds ShortestLook{10};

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

namespace {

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

std::string silence_text(std::chrono::milliseconds limit) {
    auto const count = limit.count();
    return "nothing moved either way for " +
           (count % 1000 == 0 ? std::to_string(count / 1000) + " s" : std::to_string(count) + " ms");
}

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
            end_silent();
            curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(next_look().count()), nullptr);
        }
    }

    // A request on which nothing has moved either way for its silence limit has lost its peer, even
    // when the peer still answers TCP's keep-alive probes: it fails as a dropped connection would.
    // Time spent waiting on our side (a paused direction) doesn't count.
    void end_silent() {
        auto const now = std::chrono::steady_clock::now();
        std::vector<CURL*> silent;
        for (auto& [easy, x] : active) {
            bool paused = false;
            {
                std::lock_guard lock{x->mutex};
                paused = x->send_paused || x->receive_paused;
            }
            if (paused)
                x->last_moved = now;
            else if (now - x->last_moved >= x->silence_limit)
                silent.push_back(easy);
        }
        for (CURL* easy : silent) {
            auto const x = active.at(easy);
            {
                std::lock_guard lock{x->mutex};
                x->went_silent = silence_text(x->silence_limit);
            }
            finish(easy, CURLE_OPERATION_TIMEDOUT);
        }
    }

    // Soon enough to end a silent request within a quarter of its limit.
    std::chrono::milliseconds next_look() const {
        auto wait = LongestLook;
        for (auto const& [easy, x] : active)
            wait = std::min(wait, x->silence_limit / 4);
        return std::max(wait, ShortestLook);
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
        x->moved();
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
        if (paused) {
            x.moved();
            curl_easy_pause(x.easy.get(), CURLPAUSE_CONT);
        }
    }
};

namespace {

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
            if (x->done && x->went_silent)
                co_return std::unexpected(core::Error::failed(*x->went_silent));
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
    auto x = CO_TRY(prepare_exchange(request));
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

} // namespace varnello::net
