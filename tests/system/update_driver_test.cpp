// The update life cycle end to end through varnello-headless and a manifest server on loopback.
#include "support/driver_session.hpp"
#include "support/storage_server.hpp"
#include "support/temp_dir.hpp"
#include "system/signing.hpp"

#include <thread>

#include <gtest/gtest.h>

namespace varnello {
namespace {

using namespace std::chrono_literals;
using testing::DriverSession;

std::string const Package = "#!/bin/sh\necho 0.3.6\n";

testing::StorageServer::Options serving(std::filesystem::path const& root) {
    testing::StorageServer::Options options;
    options.root = root;
    return options;
}

class UpdateDriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(site() / "transfers" / "desktop");
        std::filesystem::create_directories(program().parent_path());
        testing::write_whole(program(), "old program");
        testing::write_whole(site() / "varnello-0.3.6", Package);
    }

    std::filesystem::path site() const { return dir_.path() / "site"; }
    std::filesystem::path program() const { return dir_.path() / "bin" / "varnello"; }
    void offer_update() {
        testing::write_whole(site() / "transfers/desktop/latest.json",
                             core::to_text(core::Json{{"version", "0.3.6"},
                                                      {"notes", "Resumes faster"},
                                                      {"url", server_.url("/varnello-0.3.6")},
                                                      {"signature", key_.sign(Package)}}));
    }
    std::unique_ptr<DriverSession> start() {
        return std::make_unique<DriverSession>(
            std::vector<std::string>{"--update-origin", server_.url(""), "--update-key",
                                     key_.public_key_base64(), "--install-path", program().string()},
            dir_.path() / "data");
    }
    // Waits until the server has been asked for the manifest `n` times.
    void wait_for_manifest_requests(std::size_t n) {
        for (auto const deadline = std::chrono::steady_clock::now() + 10s;
             std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(10ms)) {
            auto const requests = server_.requests();
            if (std::ranges::count(requests, std::string{"/transfers/desktop/latest.json"},
                                   &testing::SeenRequest::target) >= static_cast<std::ptrdiff_t>(n))
                return;
        }
        FAIL() << "the manifest was not asked for";
    }

    testing::TempDir dir_;
    testing::SigningKey key_{dir_.path() / "key"};
    testing::StorageServer server_{serving(site())};
};

TEST_F(UpdateDriverTest, AnUpdateFoundAtStartWhileIdleRestartsAtOnce) {
    offer_update();
    auto driver = start();
    driver->next_host("restart");
    EXPECT_EQ(testing::read_whole(program()), Package);
    // Applied, not announced.
    driver->send(R"({"id":1,"cmd":"vn_update_state"})");
    EXPECT_EQ(driver->next_answer(), core::Json::parse(R"({"id":1,"ok":null})"));
    driver->end_input();
    EXPECT_EQ(driver->wait(), 0);
}

TEST_F(UpdateDriverTest, ADeferredUpdateIsAppliedOnceNothingIsBusy) {
    auto driver = start();
    wait_for_manifest_requests(1); // the start-up check finds nothing
    offer_update();

    driver->send(R"({"id":1,"cmd":"vn_busy","args":{"on":true,"title":"Sending 3 files"}})");
    driver->send(R"({"id":2,"cmd":"vn_update_check"})");
    std::vector<core::Json> seen;
    auto const checked = driver->next_where(
        [](core::Json const& line) { return line.value("event", "") == "vn-update-checked"; }, &seen);
    EXPECT_EQ(checked["payload"], core::Json::parse(R"({"busy":true,"state":"ready","version":"0.3.6"})"));
    EXPECT_EQ(testing::read_whole(program()), Package);
    auto const announced =
        std::ranges::find_if(seen, [](auto const& line) { return line.value("event", "") == "vn-update"; });
    ASSERT_NE(announced, seen.end());
    EXPECT_EQ((*announced)["payload"], core::Json::parse(R"({"notes":"Resumes faster","version":"0.3.6"})"));
    auto const menu =
        std::ranges::find_if(seen, [](auto const& line) { return line.value("host", "") == "tray_menu"; });
    ASSERT_NE(menu, seen.end());
    EXPECT_EQ((*menu)["menu"][1]["text"], "Update after this transfer");

    // A second check is answered from memory.
    auto const manifest_requests = server_.requests().size();
    driver->send(R"({"id":3,"cmd":"vn_update_check"})");
    driver->next_where([](core::Json const& line) { return line.value("event", "") == "vn-update-checked"; });
    EXPECT_EQ(server_.requests().size(), manifest_requests);

    driver->send(R"({"id":4,"cmd":"vn_update_later","args":{"on":true}})");
    driver->send(R"({"id":5,"cmd":"vn_busy","args":{"on":false,"title":""}})");
    driver->next_host("restart");
    driver->send(R"({"id":6,"cmd":"vn_store_get","args":{"key":"openOn"}})");
    EXPECT_EQ(driver->next_answer(), core::Json::parse(R"({"id":6,"ok":"sent"})"));
    driver->end_input();
    EXPECT_EQ(driver->wait(), 0);
}

} // namespace
} // namespace varnello
