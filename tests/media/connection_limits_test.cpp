#include "media/media_server.hpp"

#include "core/runtime.hpp"
#include "media/raw_client.hpp"
#include "support/recording_host.hpp"
#include "support/temp_dir.hpp"

#include <fcntl.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

namespace varnello {
namespace {

using namespace std::chrono_literals;
using testing::client_hello;
using testing::closed_within;

// The descriptors of this process bound to `port` on this side: the server's listener (one for each
// lane) and the connections it has taken.
std::vector<int> server_sockets(std::uint16_t port) {
    std::vector<int> found;
    for (auto const& entry : std::filesystem::directory_iterator{"/proc/self/fd"}) {
        int const fd = std::stoi(entry.path().filename().string());
        sockaddr_in local{};
        socklen_t size = sizeof local;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) == 0 &&
            local.sin_family == AF_INET && ntohs(local.sin_port) == port)
            found.push_back(fd);
    }
    return found;
}

// Waits up to `most` for the server to hold `count` descriptors on `port`: whether it did.
bool server_holds(std::uint16_t port, std::size_t count, std::chrono::milliseconds most) {
    auto const until = std::chrono::steady_clock::now() + most;
    while (server_sockets(port).size() != count) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

std::string body_of(std::string const& answer) {
    auto const at = answer.find("\r\n\r\n");
    return at == std::string::npos ? std::string{} : answer.substr(at + 4);
}

class ConnectionLimitsTest : public ::testing::Test {
protected:
    void start(media::ConnectionLimits limits) {
        server_ = media::start_media_server(runtime_, host_, {"https://site.example", {}, limits});
        std::smatch match;
        std::string const base = server_->base();
        ASSERT_TRUE(
            std::regex_match(base, match, std::regex{R"(https://127\.0\.0\.1:(\d+)/([0-9a-f]{32})/)"}));
        port_ = static_cast<std::uint16_t>(std::stoi(match[1]));
        token_ = match[2];
    }
    std::string file_target(std::size_t size) {
        std::string bytes(size, '\0');
        for (std::size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<char>(i % 251);
        auto const path = dir_.path() / ("clip-" + std::to_string(size) + ".mp4");
        std::ofstream{path, std::ios::binary} << bytes;
        return "/" + token_ + "/f/" + server_->add_file(path.string());
    }

    testing::TempDir dir_;
    testing::RecordingHost host_;
    core::Runtime runtime_{{}, [](std::function<void()> job) { job(); }};
    std::shared_ptr<media::MediaServer> server_;
    std::uint16_t port_ = 0;
    std::string token_;
};

TEST_F(ConnectionLimitsTest, PeersThatDoNotGetOnAreClosedByTheirDeadlines) {
    start({.first_byte = 300ms, .handshake = 300ms, .head = 300ms});
    std::string const target = file_target(1000);
    struct Case {
        char const* name;
        std::function<std::unique_ptr<testing::RawClient>()> connect;
    };
    auto writing = [this](std::string bytes) {
        return [this, bytes] {
            auto client = std::make_unique<testing::RawClient>(port_);
            client->write(bytes);
            return client;
        };
    };
    std::unique_ptr<testing::TlsClient> tls;
    Case const cases[] = {
        {"sends nothing", writing("")},
        {"stops in the head", writing("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n")},
        {"stops in a TLS record", writing("\x16\x03\x01")},
        {"stops after its client hello", writing(client_hello())},
        {"sends no request after the handshake",
         [&]() -> std::unique_ptr<testing::RawClient> {
             tls = std::make_unique<testing::TlsClient>(port_, host_.certificate_pem());
             return nullptr;
         }},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        auto client = c.connect();
        int const fd = client ? client->fd() : tls->raw().fd();
        EXPECT_TRUE(closed_within(fd, 10s));
    }
    // A peer that keeps to the deadlines is served.
    EXPECT_EQ(body_of(testing::round_trip(port_, "GET " + target + " HTTP/1.1\r\n\r\n")).size(), 1000u);
}

TEST_F(ConnectionLimitsTest, AReaderThatStopsIsDroppedASteadyOneIsNot) {
    start({.stalled_write = 1000ms});
    std::size_t const size = 16 << 20;
    int const receive_buffer = 256 << 10; // with the sender's, far less than the file
    std::string const request = "GET " + file_target(size) + " HTTP/1.1\r\n\r\n";
    for (bool const secure : {false, true}) {
        SCOPED_TRACE(secure ? "TLS" : "plain");
        // Reads the answer, pausing `pause` after `step` bytes (after each `step` when `steady`); the
        // bytes of the body read.
        auto read_body = [&](std::size_t step, std::chrono::milliseconds pause, bool steady) {
            std::unique_ptr<testing::TlsClient> tls;
            std::unique_ptr<testing::RawClient> plain;
            if (secure) {
                tls = std::make_unique<testing::TlsClient>(port_, host_.certificate_pem(), receive_buffer);
                tls->write(request);
            } else {
                plain = std::make_unique<testing::RawClient>(port_, receive_buffer);
                plain->write(request);
            }
            std::string answer;
            std::size_t since_pause = 0;
            for (;;) {
                std::string chunk(65536, '\0');
                if (tls) {
                    chunk = tls->read_some();
                } else {
                    ssize_t const got = ::recv(plain->fd(), chunk.data(), chunk.size(), 0);
                    chunk.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
                }
                if (chunk.empty())
                    return body_of(answer).size();
                answer += chunk;
                since_pause += chunk.size();
                if (since_pause >= step) {
                    std::this_thread::sleep_for(pause);
                    since_pause = 0;
                    if (!steady)
                        step = SIZE_MAX;
                }
            }
        };
        EXPECT_EQ(read_body(512 << 10, 10ms, true), size);
        EXPECT_LT(read_body(1 << 20, 3000ms, false), size);
    }
}

// At the cap the oldest connection that hasn't shown the run's token makes way for a new one; when
// every place is held by requests that showed it, a new connection is closed at once.
TEST_F(ConnectionLimitsTest, AtTheCapConnectionsWithoutTheTokenMakeWay) {
    start({.first_byte = 60s, .head = 60s, .stalled_write = 60s, .max_connections = 4});
    std::string const small = file_target(1000);
    // Each sends a first byte, so that the kernel hands it over at once instead of after a second.
    std::vector<std::unique_ptr<testing::RawClient>> idle;
    for (int i = 0; i < 4; ++i) {
        idle.push_back(std::make_unique<testing::RawClient>(port_));
        idle.back()->write("G");
    }
    ASSERT_TRUE(server_holds(port_, runtime_.lane_count() + 4, 5s));
    testing::RawClient newer{port_};
    newer.write("G");
    EXPECT_TRUE(closed_within(idle.front()->fd(), 10s)) << "the oldest made way";
    EXPECT_FALSE(closed_within(newer.fd(), 200ms));
    EXPECT_EQ(body_of(testing::round_trip(port_, "GET " + small + " HTTP/1.1\r\n\r\n")).size(), 1000u);
    idle.clear();

    // Readers that stopped, each holding a place after showing the token, are never closed to make way.
    std::string const big = "GET " + file_target(16 << 20) + " HTTP/1.1\r\n\r\n";
    std::vector<std::unique_ptr<testing::RawClient>> stalled;
    for (int i = 0; i < 4; ++i) {
        stalled.push_back(std::make_unique<testing::RawClient>(port_, 64 << 10));
        stalled.back()->write(big);
        pollfd answer_began{stalled.back()->fd(), POLLIN, 0};
        ASSERT_EQ(::poll(&answer_began, 1, 5000), 1);
    }
    ASSERT_TRUE(server_holds(port_, runtime_.lane_count() + 4, 5s));
    testing::RawClient over{port_};
    over.write("G");
    EXPECT_TRUE(closed_within(over.fd(), 10s));
    EXPECT_TRUE(server_holds(port_, runtime_.lane_count() + 4, 1s)) << "the readers keep their places";
}

// Peers that send one byte and wait, replaced as they close, far more of them than the cap: every
// plain request that carries the token is answered. A TLS request can't show the token before its
// handshake ends, so a flood that passes it by more newcomers than the cap during that handshake can
// still close it; most get through.
TEST_F(ConnectionLimitsTest, IdlePeersCanNotKeepTheTokensRequestsOut) {
    start({.first_byte = 60s, .head = 60s, .max_connections = 16});
    std::string const request = "GET " + file_target(1000) + " HTTP/1.1\r\n\r\n";
    std::atomic<bool> stop{false};
    std::atomic<std::size_t> connected{0};
    std::thread flood{[&] {
        std::vector<std::unique_ptr<testing::RawClient>> peers(64);
        while (!stop) {
            for (auto& peer : peers) {
                if (peer && !closed_within(peer->fd(), 0ms))
                    continue;
                try {
                    peer = std::make_unique<testing::RawClient>(port_);
                    peer->write("G");
                    ++connected;
                } catch (std::exception const&) {
                    peer.reset();
                }
            }
            std::this_thread::sleep_for(1ms);
        }
    }};
    while (connected < 200)
        std::this_thread::sleep_for(10ms);
    int answered = 0, answered_tls = 0;
    int const asked = 90, asked_tls = 10;
    for (int i = 0; i < asked + asked_tls; ++i) {
        bool const tls = i % 10 == 0;
        std::string answer;
        try {
            answer = tls ? testing::tls_exchange(port_, host_.certificate_pem(), request)
                         : testing::round_trip(port_, request);
        } catch (std::exception const&) {
        }
        (tls ? answered_tls : answered) += body_of(answer).size() == 1000u ? 1 : 0;
    }
    std::size_t const idlers = connected;
    stop = true;
    flood.join();
    EXPECT_EQ(answered, asked) << idlers << " idle peers connected meanwhile";
    EXPECT_GE(answered_tls, asked_tls - 2) << idlers << " idle peers connected meanwhile";
}

TEST_F(ConnectionLimitsTest, ItsSocketsAreClosedOnExec) {
    start({});
    testing::RawClient held{port_};
    held.write("G"); // then waits for the rest of its head, so the server holds its end
    // The listener (a descriptor of it for each lane) and the accepted connection.
    ASSERT_TRUE(server_holds(port_, runtime_.lane_count() + 1, 5s));
    for (int const fd : server_sockets(port_))
        EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << fd;
}

// Connections no task waits for are still open in every state when their runtime goes: each ends
// with its lane, its socket closed and its deadline let go.
TEST(ConnectionLifetimeTest, OpenConnectionsEndWithTheRuntime) {
    testing::TempDir dir;
    testing::RecordingHost host;
    auto const path = dir.path() / "clip.mp4";
    std::ofstream{path, std::ios::binary} << std::string(16 << 20, 'x');
    std::vector<std::unique_ptr<testing::RawClient>> plain;
    std::vector<std::unique_ptr<testing::TlsClient>> secure;
    {
        core::Runtime runtime{{}, [](std::function<void()> job) { job(); }};
        auto const server = media::start_media_server(runtime, host, {"https://site.example", {}});
        std::smatch match;
        std::string const base = server->base();
        ASSERT_TRUE(
            std::regex_match(base, match, std::regex{R"(https://127\.0\.0\.1:(\d+)(/[0-9a-f]{32}/))"}));
        auto const port = static_cast<std::uint16_t>(std::stoi(match[1]));
        std::string const request =
            "GET " + std::string{match[2]} + "f/" + server->add_file(path.string()) + " HTTP/1.1\r\n\r\n";
        for (std::string const& sent :
             {std::string{}, request.substr(0, 10), std::string{"\x16\x03"}, client_hello(), request}) {
            // A small buffer, so that the answer's writes wait on this reader that never reads.
            plain.push_back(std::make_unique<testing::RawClient>(port, 64 << 10));
            plain.back()->write(sent);
        }
        secure.push_back(std::make_unique<testing::TlsClient>(port, host.certificate_pem()));
        secure.push_back(std::make_unique<testing::TlsClient>(port, host.certificate_pem(), 64 << 10));
        secure.back()->write(request);
        // The one that sends nothing is handed over by the kernel after a second.
        ASSERT_TRUE(server_holds(port, runtime.lane_count() + plain.size() + secure.size(), 5s));
        std::this_thread::sleep_for(200ms);
    }
    for (auto const& client : plain)
        EXPECT_TRUE(closed_within(client->fd(), 5s));
    for (auto const& client : secure)
        EXPECT_TRUE(closed_within(client->raw().fd(), 5s));
}

} // namespace
} // namespace varnello
