/*
 * Starts the driver as a separate process under a small descriptor limit and opens 1000 loopback
 * connections to its media port, to see that idle peers leave the other commands enough
 * descriptors. A test picks the deadline for peers, asks the driver for its media base, takes the
 * port from it, connects the peers and counts the ones the server has closed. With a 60 second
 * deadline the closures come from the cap on peers; with half a second the deadline itself closes
 * them. Commands then go over the same session while the test still holds its ends.
 */
#include "media/raw_client.hpp"
#include "support/driver_session.hpp"
#include "support/temp_dir.hpp"

#include <sys/resource.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace varnello {
namespace {

using namespace std::chrono_literals;
using Clients = std::vector<std::unique_ptr<testing::RawClient>>;

constexpr int Peers = 1000;

// How many of `clients` the server has closed, waiting up to `most` for `wanted` of them.
std::size_t count_closed(Clients const& clients, std::size_t wanted, std::chrono::milliseconds most) {
    // Remembers which peers were already seen closed, so that a later round doesn't count them
    // twice.
    std::vector<bool> closed(clients.size());
    std::size_t count = 0;
    auto const until = std::chrono::steady_clock::now() + most;
    // The time is checked after the body, so a wait of 0ms still looks at each peer once.
    do {
        for (std::size_t i = 0; i < clients.size(); ++i)
            if (!closed[i] && testing::closed_within(clients[i]->fd(), 0ms)) {
                closed[i] = true;
                ++count;
            }
        if (count >= wanted)
            break;
        std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < until);
    return count;
}

class IdlePeersDriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        // This process holds the idle peers' ends itself.
        rlimit own{};
        ::getrlimit(RLIMIT_NOFILE, &own);
        // Besides the 1000 peers, 200 descriptors are left for the rest of this process.
        if (own.rlim_max < Peers + 200)
            GTEST_SKIP() << "the hard descriptor limit is too low for " << Peers << " peers";
        own.rlim_cur = own.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &own);
        std::ofstream{dir_.path() / "clip.bin"} << std::string(1000, 'c');
    }

    // The driver with the usual desktop limits: a soft limit below the hard limit of 1024.
    std::unique_ptr<testing::DriverSession> start_driver(std::string const& deadline_ms) {
        return std::make_unique<testing::DriverSession>(
            std::vector<std::string>{"--media-deadline-ms", deadline_ms}, dir_.path() / "data",
            std::vector<std::string>{}, std::vector<std::string>{"prlimit", "--nofile=256:1024"});
    }

    core::Json call(testing::DriverSession& driver, std::string const& cmd, core::Json args) {
        // The answer's id isn't compared: one command is sent at a time, and the next answer is
        // taken as its own.
        driver.send(core::Json{{"id", ++id_}, {"cmd", cmd}, {"args", std::move(args)}}.dump());
        return driver.next_answer();
    }

    // The other commands still find descriptors to work with.
    void expect_commands_work(testing::DriverSession& driver) {
        EXPECT_EQ(call(driver, "vn_store_set", {{"key", "k"}, {"value", 1}}).value("err", ""), "");
        EXPECT_EQ(call(driver, "vn_project_set", {{"id", "p"}, {"value", {{"saved", 1}}}}).value("err", ""),
                  "");
        core::Json const read = call(
            driver, "vn_read", {{"path", (dir_.path() / "clip.bin").string()}, {"offset", 0}, {"len", 3}});
        // The default is the whole answer, so a failed read shows what the driver said instead.
        EXPECT_EQ(read.value("bytes", read.dump()), "Y2Nj"); // "ccc"
    }

    std::uint16_t media_port(testing::DriverSession& driver) {
        std::string const base = call(driver, "vn_media_base", core::Json::object()).value("ok", "");
        std::smatch match;
        // An empty base, or an error in place of "ok", doesn't match and gives 0, which the tests
        // check for.
        if (!std::regex_search(base, match, std::regex{R"(127\.0\.0\.1:(\d+)/)"}))
            return 0;
        return static_cast<std::uint16_t>(std::stoi(match[1]));
    }

    static Clients connect_peers(std::uint16_t port) {
        Clients clients;
        for (int i = 0; i < Peers; ++i)
            clients.push_back(std::make_unique<testing::RawClient>(port));
        return clients;
    }

    testing::TempDir dir_;
    int id_ = 0;
};

TEST_F(IdlePeersDriverTest, PeersOverTheCapAreTurnedAwayWhileCommandsWork) {
    auto driver = start_driver("60000");
    std::uint16_t const port = media_port(*driver);
    ASSERT_NE(port, 0);

    // The soft limit was raised to the hard one at start.
    std::ifstream limits{"/proc/" + std::to_string(driver->pid()) + "/limits"};
    std::stringstream text;
    text << limits.rdbuf();
    EXPECT_TRUE(std::regex_search(text.str(), std::regex{R"(Max open files +1024 +1024)"})) << text.str();

    Clients const peers = connect_peers(port);
    // A quarter of the limit is held; the rest are closed at once, long before any deadline.
    std::size_t const held = 1024 / 4;
    // 1024 / 4 leaves 256 held, so 744 of the 1000 must close, and within 20 seconds, a third of
    // the deadline.
    EXPECT_EQ(count_closed(peers, Peers - held, 20s), Peers - held);
    expect_commands_work(*driver);
    // Asking for all 1000 makes one more full pass: still 744, so the commands cost no held peer
    // its connection.
    EXPECT_EQ(count_closed(peers, Peers, 0ms), Peers - held);
}

TEST_F(IdlePeersDriverTest, IdleAndHalfShakenPeersAreClosedByTheirDeadlines) {
    auto driver = start_driver("500");
    std::uint16_t const port = media_port(*driver);
    ASSERT_NE(port, 0);
    testing::RawClient half_shaken{port};
    // Only the client's first handshake message goes out, so this peer waits inside TLS rather
    // than before its first byte.
    half_shaken.write(testing::client_hello());
    Clients const peers = connect_peers(port);
    EXPECT_EQ(count_closed(peers, Peers, 30s), std::size_t{Peers});
    EXPECT_TRUE(testing::closed_within(half_shaken.fd(), 10s));
    expect_commands_work(*driver);
}

} // namespace
} // namespace varnello
