#include "net/curl_callbacks.hpp"

#include "net/exchange.hpp"
#include "net/header_text.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace varnello::net {

namespace {

constexpr int KeepAliveProbes = 3;

} // namespace

size_t on_header(char* data, size_t, size_t n, void* user) {
    auto& x = *static_cast<Exchange*>(user);
    x.moved();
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
    x.moved();
    if (x.skipping_block)
        return n;
    if (x.write_here) {
        // Any other count than `n` makes curl end the request with a write error.
        bool const taken = x.give_head_here() && x.refused_by(run_here([&] {
            return x.write_here(std::span<char const>{data, n});
        }));
        // A slow disk under the sink is no silence of the peer's.
        x.moved();
        return taken ? n : 0;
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
        x.moved();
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

int on_socket_options(void* user, curl_socket_t socket, curlsocktype purpose) {
    if (purpose != CURLSOCKTYPE_IPCXN)
        return CURL_SOCKOPT_OK;
    auto const& x = *static_cast<Exchange const*>(user);
    // libcurl sets idle time and interval but has no option for the probe count.
    int const probes = KeepAliveProbes;
    ::setsockopt(socket, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
    // Sent data the peer never acknowledges ends the connection after the silence limit, rather than
    // after the kernel's quarter of an hour of retransmissions.
    unsigned const user_timeout =
        static_cast<unsigned>(std::clamp<std::int64_t>(x.silence_limit.count(), 1, INT_MAX));
    ::setsockopt(socket, IPPROTO_TCP, TCP_USER_TIMEOUT, &user_timeout, sizeof user_timeout);
    return CURL_SOCKOPT_OK;
}

// Sockets that a program started in place of this one must not inherit.
curl_socket_t open_socket(void*, curlsocktype, curl_sockaddr* address) {
    int const fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    return fd < 0 ? CURL_SOCKET_BAD : fd;
}

} // namespace varnello::net
