// The driver's end while work is still in flight, and long walks beside short reads, through the
// executable.
#include "support/driver_session.hpp"
#include "support/storage_server.hpp"
#include "support/temp_dir.hpp"
#include "support/wide_tree.hpp"

#include "core/unique_fd.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

namespace varnello {
namespace {

using namespace std::chrono_literals;
using testing::DriverSession;

std::string const ManifestTarget = "/transfers/desktop/latest.json";

// A manifest server that takes every request and never answers it.
testing::StorageServer::Options never_answering() {
    testing::StorageServer::Options options;
    options.rule = [](testing::SeenRequest const&) { return std::string{"fault=stall"}; };
    return options;
}

// Looks every 10 ms, the first time at once, and gives up after 20 seconds, so a driver that
// doesn't ask fails the caller's check instead of hanging the test.
bool asked_for_manifest(testing::StorageServer const& server) {
    for (auto const deadline = std::chrono::steady_clock::now() + 20s;
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(10ms))
        if (std::ranges::count(server.requests(), ManifestTarget, &testing::SeenRequest::target) > 0)
            return true;
    return false;
}

// A connection to the media server that sends nothing.
core::UniqueFd idle_connection(std::string const& base) {
    // The port is the number after the last colon; stoi stops at the first character that isn't a
    // digit, so a path behind it would do no harm.
    auto const port = std::stoi(base.substr(base.rfind(':') + 1));
    core::UniqueFd fd{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Not fatal, as the function has to return a descriptor; the test goes on with an unconnected
    // socket and is marked as failed.
    if (::connect(fd.get(), reinterpret_cast<sockaddr const*>(&address), sizeof address) != 0)
        ADD_FAILURE() << "couldn't reach the media server";
    return fd;
}

TEST(HeadlessExit, EndsCleanlyWhileAnUpdateCheckAndAMediaConnectionWait) {
    testing::TempDir dir;
    testing::StorageServer server{never_answering()};
    // Declared after the server, so the driver is destroyed first and the server is there for as
    // long as the driver may be using it.
    DriverSession driver{
        {"--update-origin", server.url(""), "--install-path", (dir.path() / "varnello").string()},
        dir.path() / "data"};
    // The start-up check is waiting on the manifest, and a check of the page's waits behind it.
    ASSERT_TRUE(asked_for_manifest(server));
    driver.send(R"({"id":1,"cmd":"vn_update_check"})");
    // The answer comes although the manifest doesn't, so the call can't be waiting for the check's
    // outcome.
    EXPECT_EQ(driver.next_answer(), core::Json::parse(R"({"id":1,"ok":null})"));
    driver.send(R"({"id":2,"cmd":"vn_media_base"})");
    auto const base = driver.next_answer().at("ok").get<std::string>();
    // Must be a named variable: a temporary would close the socket at the end of the statement,
    // and the driver would have no open connection to end with.
    auto const idle = idle_connection(base);

    driver.end_input();
    EXPECT_EQ(driver.wait(), 0);
}

TEST(HeadlessExit, LongWalksDoNotHoldUpAFileRead) {
    testing::TempDir dir;
    auto const tree = dir.path() / "card";
    testing::make_wide_tree(tree);
    auto const clip = dir.path() / "clip.mxf";
    std::ofstream{clip, std::ios::binary} << "0123456789";

    DriverSession driver{{"--locate-roots", tree.string()}, dir.path() / "data"};
    // More walks at once than there are threads for disk work.
    constexpr int Walks = 8;
    core::Json const stat = {{"cmd", "vn_stat"}, {"args", {{"paths", {tree.string()}}}}};
    core::Json const want = {{"path", "/gone/a.mxf"}, {"name", "a.mxf"}, {"size", 1}};
    core::Json const locate = {{"cmd", "vn_locate"}, {"args", {{"wants", core::Json::array({want})}}}};
    for (int i = 1; i <= Walks; ++i) {
        // Odd ids search and even ids take stock of the tree, four of each. The request is a copy,
        // so the id set on it doesn't alter the template.
        core::Json request = i % 2 == 0 ? stat : locate;
        request["id"] = i;
        driver.send(core::to_text(request));
    }
    core::Json const read = {
        {"id", 100}, {"cmd", "vn_read"}, {"args", {{"path", clip.string()}, {"offset", 2}, {"len", 3}}}};
    driver.send(core::to_text(read));

    // The read was sent last and must still be answered first, which fails if the walks can take
    // up all the threads it could run on. An answer without an id counts as 0, so it fails the
    // check with its text shown instead of throwing.
    auto const first = driver.next_answer();
    EXPECT_EQ(first.value("id", 0), 100) << "a walk answered before the read: " << first.dump();
    // Takes the answers of all eight walks before the input ends, so this test's exit happens with
    // no walk left running.
    for (int answered = 1; answered <= Walks; ++answered)
        driver.next_answer();
    driver.end_input();
    EXPECT_EQ(driver.wait(), 0);
}

} // namespace
} // namespace varnello
