// The update check against a real manifest server on loopback, through the shared HTTP client.
#include "system/http_fetch.hpp"
#include "system/updater.hpp"

#include "core/live.hpp"
#include "core/runtime.hpp"
#include "support/recording_host.hpp"
#include "support/storage_server.hpp"
#include "support/temp_dir.hpp"
#include "system/signing.hpp"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <gtest/gtest.h>

namespace varnello::system {
namespace {

std::string const Package = "#!/bin/sh\necho 0.3.6\n";

testing::StorageServer::Options serving(std::filesystem::path const& root) {
    testing::StorageServer::Options options;
    options.root = root;
    return options;
}

// Runs a real Updater with the real HTTP client in this process, without the driver. The program
// starts as "old program" and the updater is told that it runs 0.3.5.
class UpdateHttpTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(site() / "transfers" / "desktop");
        std::filesystem::create_directories(site() / "pkg");
        std::filesystem::create_directories(program().parent_path());
        testing::write_whole(program(), "old program");
        testing::write_whole(site() / "pkg" / "varnello", Package);
    }

    std::filesystem::path site() const { return dir_.path() / "site"; }
    std::filesystem::path program() const { return dir_.path() / "bin" / "varnello"; }
    void manifest(std::string const& body) {
        testing::write_whole(site() / "transfers/desktop/latest.json", body);
    }
    // Builds the nested form of the manifest, with the link and signature under the platform's
    // name. The signature is good whatever `package_path` leads to, so a failure comes from the
    // request and not from the signing.
    std::string manifest_for(std::string const& package_path) {
        return core::to_text(core::Json{
            {"version", "0.3.6"},
            {"pub_date", "2026-12-15T00:00:00Z"},
            {"platforms",
             {{"linux-x86_64", {{"url", server_.url(package_path)}, {"signature", key_.sign(Package)}}}}}});
    }

    // Makes a new Updater for each call, so only live_, host_ and the folders carry over from one
    // check to the next. Blocks until the check is done. No start time is passed, so a found
    // update is announced rather than followed by a restart.
    CheckOutcome check(std::string const& origin) {
        auto updater =
            std::make_shared<Updater>(live_, host_, runtime(), dir_.path() / "data",
                                      UpdateConfig{origin + std::string{ManifestPath},
                                                   key_.public_key_base64(), program(), "0.3.5", 1024 * 1024},
                                      http_fetch());
        return asio::co_spawn(runtime().executor(), updater->check(std::nullopt), asio::use_future).get();
    }

    // dir_ comes first because the key and the server take their paths from it when they are
    // built.
    testing::TempDir dir_;
    testing::SigningKey key_{dir_.path() / "key"};
    testing::StorageServer server_{serving(site())};
    testing::RecordingHost host_;
    core::Live live_;
    // Outlives the process-wide HTTP client, which may drop its last hold on a finished request's
    // channel (bound to this runtime's executor) after the test has ended.
    static core::Runtime& runtime() {
        static core::Runtime made{{}, [](std::function<void()> job) { job(); }};
        return made;
    }
};

TEST_F(UpdateHttpTest, ServerDrivesCurrentAndReady) {
    // The link and signature are nonsense on purpose: a version that is not newer must be settled
    // before either is used.
    manifest(R"({"version":"0.3.5","url":"x","signature":"y"})");
    auto const current = check(server_.url(""));
    EXPECT_EQ(current.state, CheckState::Current);
    EXPECT_EQ(current.version, "0.3.5");

    manifest(manifest_for("/pkg/varnello"));
    auto const ready = check(server_.url(""));
    EXPECT_EQ(ready.state, CheckState::Ready);
    EXPECT_EQ(ready.version, "0.3.6");
    EXPECT_EQ(testing::read_whole(program()), Package);
    // One event for two checks: finding the program current announces nothing.
    ASSERT_EQ(host_.events().size(), 1u);
    EXPECT_EQ(host_.events()[0].first, "vn-update");

    auto const requests = server_.requests();
    ASSERT_FALSE(requests.empty());
    // The package is the last thing asked for, after the manifest that named it.
    EXPECT_EQ(requests.back().target, "/pkg/varnello");
    EXPECT_EQ(requests.back().header("Accept"), "application/octet-stream");
}

// The cases share one program file, live state and host, so the checks after the loop cover all of
// them: a single install or announcement would leave a trace.
TEST_F(UpdateHttpTest, ServerFailuresLeaveTheProgramAlone) {
    std::string down_origin;
    {
        // Lives just long enough to yield an origin on loopback; once it is destroyed, nothing
        // listens there.
        testing::StorageServer gone;
        down_origin = gone.url("");
    }
    // `manifest` is the whole text the server will hand out and `origin` is where the updater
    // looks for it. Only the first case points away from the running server.
    struct Case {
        char const* name;
        std::string manifest;
        std::string origin;
    };
    Case const cases[] = {
        {"server down", "", down_origin},
        {"bad JSON", R"({"version":"0.3.6",)", server_.url("")},
        {"missing url", R"({"version":"0.3.6","platforms":{"linux-x86_64":{"signature":"s"}}})",
         server_.url("")},
        {"missing signature", R"({"version":"0.3.6","url":"http://127.0.0.1:1/p"})", server_.url("")},
        {"package 404", manifest_for("/pkg/missing"), server_.url("")},
        {"package refused", manifest_for("/pkg/varnello?status=503"), server_.url("")},
        // Signed and all, but a local file: only http and https links are fetched.
        {"package link to a file",
         core::to_text(core::Json{{"version", "0.3.6"},
                                  {"url", "file://" + (site() / "pkg/varnello").string()},
                                  {"signature", key_.sign(Package)}}),
         server_.url("")},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        manifest(c.manifest);
        auto const outcome = check(c.origin);
        EXPECT_EQ(outcome.state, CheckState::Failed);
        // A failed check names no version, not even one it had read from the manifest.
        EXPECT_EQ(outcome.version, "");
    }
    EXPECT_EQ(testing::read_whole(program()), "old program");
    EXPECT_FALSE(live_.update.get());
    EXPECT_TRUE(host_.events().empty());
}

} // namespace
} // namespace varnello::system
