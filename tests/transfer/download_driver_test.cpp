// Downloads through the headless driver against storage that trickles, contradicts the size or fails
// pieces in an awkward order.
#include "core/json.hpp"
#include "support/driver_session.hpp"
#include "support/storage_server.hpp"
#include "support/temp_dir.hpp"

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

namespace varnello::transfer {
namespace {

constexpr std::uint64_t MiB = 1024 * 1024;

bool is_answer(core::Json const& line) {
    return line.contains("ok") || line.contains("err");
}

// Waits inside the server until its record holds a request that `wanted` picks; a failing test must
// still end, so after 30 s it gives up.
void until_seen(testing::StorageServer const* server,
                std::function<bool(testing::SeenRequest const&)> wanted) {
    auto const give_up = std::chrono::steady_clock::now() + std::chrono::seconds{30};
    while (std::chrono::steady_clock::now() < give_up) {
        for (auto const& request : server->requests())
            if (wanted(request))
                return;
        std::this_thread::sleep_for(std::chrono::milliseconds{5});
    }
}

bool asks_from(testing::SeenRequest const& request, std::uint64_t first) {
    return request.header("range").starts_with("bytes=" + std::to_string(first) + "-");
}

class DownloadDriverTest : public ::testing::Test {
protected:
    DownloadDriverTest() {
        std::filesystem::create_directories(root());
        std::filesystem::create_directories(data() / "app.varnello.desktop");
        std::ofstream{data() / "app.varnello.desktop/state.json"} << R"({"downloadDir":")" << root().string()
                                                                  << "\"}";
    }

    std::filesystem::path root() const { return dir_.path() / "root"; }
    std::filesystem::path data() const { return dir_.path() / "data"; }

    // A driver running one vn_get; it ends once the call has answered.
    std::unique_ptr<testing::DriverSession> start(core::Json args) {
        auto driver = std::make_unique<testing::DriverSession>(
            std::vector<std::string>{}, data(), std::vector<std::string>{"HOME=" + dir_.path().string()});
        driver->send(core::to_text(core::Json{{"id", 1}, {"cmd", "vn_get"}, {"args", std::move(args)}}));
        driver->end_input();
        return driver;
    }

    // The call's answer, or nothing when a stuck download lets 150 progress events (30 s) pass first.
    static std::optional<core::Json> answer(testing::DriverSession& driver) {
        for (int events = 0; events < 150;) {
            auto line = driver.next();
            if (!line)
                return std::nullopt;
            if (is_answer(*line))
                return line;
            events += line->value("event", "") == "vn-progress";
        }
        return std::nullopt;
    }

    static testing::StorageServer::Options
    by_range(std::function<std::string(testing::SeenRequest const&)> rule) {
        testing::StorageServer::Options options;
        options.keep_bodies = false;
        options.rule = std::move(rule);
        return options;
    }

    testing::TempDir dir_;
};

// Bytes that arrive and are then followed by silence are shown before more come: the server holds
// the rest of the piece back until the page has seen them.
TEST_F(DownloadDriverTest, ProgressShowsBytesThatCameBeforeTheLinkWentQuiet) {
    testing::StorageServer server{by_range({})};
    auto driver = start({{"key", "quiet"},
                         {"url", server.url("/gen/" + std::to_string(MiB) + "?fault=pause-after:1000")},
                         {"rel", "quiet.bin"},
                         {"size", MiB},
                         {"conns", 1}});
    std::vector<std::uint64_t> shown;
    while (shown.size() < 150 && (shown.empty() || shown.back() != 1000)) {
        auto const line = driver->next();
        ASSERT_TRUE(line) << "the driver went quiet";
        ASSERT_FALSE(is_answer(*line)) << core::to_text(*line);
        if (line->value("event", "") == "vn-progress")
            shown.push_back((*line)["payload"]["parts"].value("quiet", std::uint64_t{0}));
    }
    ASSERT_EQ(shown.back(), 1000u) << "no progress event showed the 1000 bytes received";

    server.release();
    auto const done = answer(*driver);
    ASSERT_TRUE(done);
    ASSERT_TRUE(done->contains("ok")) << core::to_text(*done);
    EXPECT_EQ(std::filesystem::file_size(root() / "quiet.bin"), MiB);
}

// Storage whose answer states another complete length holds another file: the download fails at
// once, without retries and without waiting for pieces still on their way, and keeps its partial state.
TEST_F(DownloadDriverTest, AnotherStatedLengthFailsTheDownloadAtOnce) {
    struct Case {
        char const* what;
        std::uint64_t size;
        std::function<std::string(testing::SeenRequest const&)> rule;
        std::size_t pieces;
    };
    Case const cases[] = {
        {"one piece", 1000, [](auto const&) { return std::string{"total=50331648"}; }, 1},
        {"a later piece while the first is still coming", 20 * MiB,
         [](testing::SeenRequest const& r) {
             return std::string{asks_from(r, 0) ? "fault=pause-after:1000" : "total=50331648"};
         },
         3},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        testing::StorageServer server{by_range(c.rule)};
        std::string const name = std::to_string(c.size) + ".bin";
        auto driver = start({{"key", "other"},
                             {"url", server.url("/gen/" + std::to_string(c.size))},
                             {"rel", name},
                             {"size", c.size},
                             {"conns", 3}});
        auto const done = answer(*driver);
        ASSERT_TRUE(done) << "the download did not end";
        EXPECT_EQ(done->value("err", ""),
                  "storage has 50331648 bytes for this file, not " + std::to_string(c.size));
        EXPECT_LE(server.requests().size(), c.pieces); // one for each piece at most: no retries
        EXPECT_FALSE(std::filesystem::exists(root() / name));
        EXPECT_TRUE(std::filesystem::exists(root() / (name + ".vnpart")));
        EXPECT_TRUE(std::filesystem::exists(root() / (name + ".vnparts.json")));
    }
}

// The first piece fails only after the second has failed with another text: the answer is the first
// piece's. The third piece is held until the client gives it up, which it does once the second failed.
TEST_F(DownloadDriverTest, TheLowestFailedPieceGivesTheAnswer) {
    // Set once the server exists, read by its connection threads.
    std::atomic<testing::StorageServer*> server{nullptr};
    testing::StorageServer storage{by_range([&server](testing::SeenRequest const& r) -> std::string {
        if (asks_from(r, 16 * MiB))
            return "fault=hold";
        if (asks_from(r, 8 * MiB)) {
            until_seen(server, [](auto const& seen) { return asks_from(seen, 16 * MiB); });
            return "status=401";
        }
        until_seen(server, [](auto const& seen) { return asks_from(seen, 16 * MiB) && seen.client_left; });
        return "fault=ignore-range";
    })};
    server = &storage;

    auto driver = start({{"key", "order"},
                         {"url", storage.url("/gen/" + std::to_string(20 * MiB))},
                         {"rel", "order.bin"},
                         {"size", 20 * MiB},
                         {"conns", 3}});
    auto const done = answer(*driver);
    ASSERT_TRUE(done) << "the download did not end";
    EXPECT_EQ(done->value("err", ""), "no ranges") << core::to_text(*done);
    EXPECT_EQ(storage.requests().size(), 3u);
}

} // namespace
} // namespace varnello::transfer
