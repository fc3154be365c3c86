// The update life cycle end to end through varnello-headless and a manifest server on loopback.
#include "support/driver_session.hpp"
#include "support/storage_server.hpp"
#include "support/temp_dir.hpp"
#include "system/signing.hpp"

#include <sys/file.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

namespace varnello {
namespace {

using namespace std::chrono_literals;
using testing::DriverSession;

// Serves as the downloaded package, as the bytes that get signed, and as the text the program file
// must equal after an install.
std::string const Package = "#!/bin/sh\necho 0.3.6\n";

// Peak resident memory of a process, in bytes.
std::uint64_t peak_memory(pid_t pid) {
    // The kernel writes this line in kB, after padding that stoull skips; it stops again at the
    // unit. "VmHWM:   5120 kB" gives 5120 * 1024 = 5242880.
    std::ifstream status{"/proc/" + std::to_string(pid) + "/status"};
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:"))
            return std::stoull(line.substr(6)) * 1024;
    // Zero stands for no such line, for example when the status file could not be opened because
    // the process is gone.
    return 0;
}

// Passed to next_where and the range algorithms. The empty default makes a line without the key
// count as no match, since the driver also prints answers and host lines.
bool is_checked(core::Json const& line) {
    return line.value("event", "") == "vn-update-checked";
}

bool is_restart(core::Json const& line) {
    return line.value("host", "") == "restart";
}

// Gives each test its own folder: `site` is what the server hands out, `bin` holds the program to
// be replaced, and `data` belongs to the driver. No manifest exists until a test calls
// offer_update or offer_package, so a driver started before that finds no update.
class UpdateDriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        mark_manifest("");
        std::filesystem::create_directories(site() / "transfers" / "desktop");
        std::filesystem::create_directories(program().parent_path());
        // Tests compare the program with this text to prove that nothing was installed.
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
    // The signature covers Package even when `url` leads to other bytes. `version` is what the
    // manifest claims and `signed_as` is what the signature names, so a test can make the two
    // disagree while the rest of the offer stays valid.
    void offer_package(std::string const& url, std::string const& notes = "Resumes faster",
                       std::string const& version = "0.3.6",
                       std::string const& signed_as = testing::release_comment("0.3.6")) {
        testing::write_whole(site() / "transfers/desktop/latest.json",
                             core::to_text(core::Json{{"version", version},
                                                      {"notes", notes},
                                                      {"url", url},
                                                      {"signature", key_.sign(Package, false, signed_as)}}));
    }
    // Every driver started within one test gets the same data folder, so what one run remembers is
    // there for the next; the test of a program back from an update depends on it. Options in
    // `more` go after the common ones.
    std::unique_ptr<DriverSession> start(std::vector<std::string> const& more = {}) {
        std::vector<std::string> args{"--update-origin",        server_.url(""),  "--update-key",
                                      key_.public_key_base64(), "--install-path", program().string()};
        args.insert(args.end(), more.begin(), more.end());
        return std::make_unique<DriverSession>(args, dir_.path() / "data");
    }
    // What the program's folder holds besides the program: a package on its way in.
    std::vector<std::filesystem::path> beside_program() const {
        std::vector<std::filesystem::path> found;
        for (auto const& entry : std::filesystem::directory_iterator{program().parent_path()})
            if (entry.path() != program())
                found.push_back(entry.path());
        return found;
    }
    // Waits until the server has been asked for the manifest `n` times.
    void wait_for_manifest_requests(std::size_t n) {
        // The server's list covers the whole test, so `n` counts the requests of earlier drivers
        // too. More than `n` is fine, as polling may miss the exact moment.
        for (auto const deadline = std::chrono::steady_clock::now() + 10s;
             std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(10ms)) {
            auto const requests = server_.requests();
            if (std::ranges::count(requests, std::string{"/transfers/desktop/latest.json"},
                                   &testing::SeenRequest::target) >= static_cast<std::ptrdiff_t>(n))
                return;
        }
        // FAIL leaves only this helper, not the calling test, which carries on after the failure
        // is recorded.
        FAIL() << "the manifest was not asked for";
    }

    // The order of these members matters. The key and the server take their paths from dir_, and
    // the server's rule reads the markers under their mutex, so server_ comes last: it is built
    // after what it uses and destroyed before it.
    testing::TempDir dir_;
    testing::SigningKey key_{dir_.path() / "key"};
    // Requests for the manifest get `manifest_markers` (fault and length markers) when it is set.
    std::mutex markers_mutex_;
    std::string manifest_markers_;
    testing::StorageServer server_{serving()};

    // Runs while server_ is being initialised, so it may use only members declared above it.
    testing::StorageServer::Options serving() {
        testing::StorageServer::Options options;
        options.root = site();
        // Looks the markers up on every request, so a test can change them while the server runs.
        // Package requests get an empty string here and carry their markers in their own URL, such
        // as ?length=none.
        options.rule = [this](testing::SeenRequest const& request) {
            std::lock_guard lock{markers_mutex_};
            return request.target.starts_with("/transfers/") ? manifest_markers_ : std::string{};
        };
        return options;
    }
    void mark_manifest(std::string markers) {
        std::lock_guard lock{markers_mutex_};
        manifest_markers_ = std::move(markers);
    }
};

// The start-up check does all the work here; the test sends no check command.
TEST_F(UpdateDriverTest, AnUpdateFoundAtStartWhileIdleRestartsAtOnce) {
    offer_update();
    auto driver = start();
    // The restart is a line to the host, not an exit: the driver still answers the command below
    // and ends only after its input does.
    driver->next_host("restart");
    EXPECT_EQ(testing::read_whole(program()), Package);
    // Applied, not announced.
    driver->send(R"({"id":1,"cmd":"vn_update_state"})");
    EXPECT_EQ(driver->next_answer(), core::Json::parse(R"({"id":1,"ok":null})"));
    driver->end_input();
    EXPECT_EQ(driver->wait(), 0);
}

// In both cases the package bytes and their signature match, so the version is the only ground for
// refusal. The second case signs 9.9.9, which is newer than the running program, yet it must fail
// because the manifest says 10.0.0: being newer is not enough, the two versions must agree.
TEST_F(UpdateDriverTest, AManifestCanNeitherRollTheProgramBackNorOfferAPackageAsAnotherVersion) {
    struct Case {
        char const* name;
        char const* offered;
        char const* signed_as;
    };
    Case const cases[] = {
        {"an old package as a new version", "9.9.9", "0.1.0"},
        {"a package under a higher version", "10.0.0", "9.9.9"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        offer_package(server_.url("/varnello-0.3.6"), "", c.offered, testing::release_comment(c.signed_as));
        auto driver = start();
        driver->send(R"({"id":1,"cmd":"vn_update_check"})");
        std::vector<core::Json> seen;
        // `seen` collects the lines read on the way to the match, so a restart asked for by the
        // start-up check would show up in it as well.
        EXPECT_EQ(driver->next_where(is_checked, &seen)["payload"]["state"], "failed");
        EXPECT_TRUE(std::ranges::none_of(seen, is_restart));
        driver->end_input();
        EXPECT_EQ(driver->wait(), 0);
        EXPECT_EQ(testing::read_whole(program()), "old program");
        EXPECT_TRUE(beside_program().empty());
    }
}

// The first driver restarts for 0.3.6 and leaves a note of that in the data folder. Later drivers
// find the same offer and must announce it instead, or the program would restart for ever.
TEST_F(UpdateDriverTest, AProgramBackFromAnUpdateDoesNotRestartAgainForTheSameVersion) {
    // The package says 0.3.6 but the driver that comes back still runs this build's version.
    offer_update();
    {
        auto driver = start();
        driver->next_host("restart");
        driver->end_input();
        EXPECT_EQ(driver->wait(), 0);
    }
    // The second pass shows that announcing the version does not make the driver forget that it
    // has restarted for it.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        auto driver = start();
        std::vector<core::Json> seen;
        auto const announced = driver->next_where(
            [](core::Json const& line) { return line.value("event", "") == "vn-update"; }, &seen);
        EXPECT_EQ(announced["payload"]["version"], "0.3.6");
        EXPECT_TRUE(std::ranges::none_of(seen, is_restart));
        // Works as a barrier: a restart line printed soon after the announcement would come before
        // this answer and land in `seen`.
        driver->send(R"({"id":1,"cmd":"vn_version"})");
        seen.clear();
        driver->next_answer(&seen);
        EXPECT_TRUE(std::ranges::none_of(seen, is_restart));
        driver->end_input();
        EXPECT_EQ(driver->wait(), 0);
    }
    // One request from the run that restarted and one from each of the two later runs.
    EXPECT_EQ(std::ranges::count(server_.requests(), std::string{"/transfers/desktop/latest.json"},
                                 &testing::SeenRequest::target),
              3);
}

TEST_F(UpdateDriverTest, ADeferredUpdateIsAppliedOnceNothingIsBusy) {
    auto driver = start();
    wait_for_manifest_requests(1); // the start-up check finds nothing
    // Must come after the start-up check. An idle driver that found the offer then would restart
    // at once, as in the first test, and there would be nothing to defer.
    offer_update();

    // Busy goes on before the check so that the outcome reports it, and so that the later choice
    // to update has something to wait for.
    driver->send(R"({"id":1,"cmd":"vn_busy","args":{"on":true,"title":"Sending 3 files"}})");
    driver->send(R"({"id":2,"cmd":"vn_update_check"})");
    std::vector<core::Json> seen;
    auto const checked = driver->next_where(
        [](core::Json const& line) { return line.value("event", "") == "vn-update-checked"; }, &seen);
    EXPECT_EQ(checked["payload"], core::Json::parse(R"({"busy":true,"state":"ready","version":"0.3.6"})"));
    // Being busy holds back the restart only; the new package is already in place.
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
    // Compares all requests, not just those for the manifest, so a second download of the package
    // would be noticed too.
    EXPECT_EQ(server_.requests().size(), manifest_requests);

    // Sent while the driver is still busy, so nothing may happen yet. Clearing busy in the next
    // command is what lets the restart through.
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

namespace varnello {
namespace {

// The oversized notes are the only thing wrong with the offer. The second pass has the server
// leave out the length, so a limit that trusted a declared length alone would not pass.
TEST_F(UpdateDriverTest, AManifestOverItsLimitIsRefusedWithOrWithoutALength) {
    // A whole offer, signed and all, whose notes make it longer than any manifest needs to be.
    offer_package(server_.url("/varnello-0.3.6"), std::string(20'000, 'n'));
    for (std::string const markers : {"", "length=none"}) {
        SCOPED_TRACE(markers);
        // Set before the driver starts, so its start-up check meets the same reply as the check
        // sent below.
        mark_manifest(markers);
        auto driver = start();
        driver->send(R"({"id":1,"cmd":"vn_update_check"})");
        EXPECT_EQ(driver->next_where(is_checked)["payload"]["state"], "failed");
        driver->end_input();
        EXPECT_EQ(driver->wait(), 0);
    }
    EXPECT_EQ(testing::read_whole(program()), "old program");
    EXPECT_TRUE(beside_program().empty());
}

TEST_F(UpdateDriverTest, APackageOverTheLimitIsStreamedToDiskAndRefused) {
    constexpr std::uint64_t MiB = 1024 * 1024;
    // Lowers the limit to 8 MiB, so that the 96 MiB body is twelve times too long.
    auto driver = start({"--update-package-limit", std::to_string(8 * MiB)});
    wait_for_manifest_requests(1); // the start-up check finds nothing
    // Longer than the limit and without a length, so only counting the bytes can stop it.
    offer_package(server_.url("/gen/" + std::to_string(96 * MiB) + "?length=none"));
    // An answered command shows that the driver is up before its memory is measured. The peak only
    // ever rises, so the difference below is what the download added to it.
    driver->send(R"({"id":1,"cmd":"vn_version"})");
    driver->next_answer();
    auto const before = peak_memory(driver->pid());
    driver->send(R"({"id":2,"cmd":"vn_update_check"})");
    EXPECT_EQ(driver->next_where(is_checked)["payload"]["state"], "failed");
    auto const growth = peak_memory(driver->pid()) - before;
    std::printf("[ memory   ] peak grew by %.1f MiB for a 96 MiB package over an 8 MiB limit\n",
                static_cast<double>(growth) / MiB);
    // Leaves room for buffers while staying far below 96 MiB, so a driver that held the whole body
    // in memory would fail here.
    EXPECT_LT(growth, 24 * MiB);
    EXPECT_EQ(testing::read_whole(program()), "old program");
    EXPECT_TRUE(beside_program().empty());
    driver->end_input();
    EXPECT_EQ(driver->wait(), 0);
}

TEST_F(UpdateDriverTest, StalledRequestsEndAtTheTimeLimit) {
    // The package stalls after its first bytes: they are already in a file beside the program, which
    // no one else may read or change, however open the umask.
    offer_package(server_.url("/gen/1048576?length=none&fault=stall-after:300000"));
    // The driver inherits the mask when it is started. The old mask comes back right after, since
    // it applies to this whole test process.
    mode_t const umask = ::umask(0);
    auto driver = start({"--update-time-limit", "1"});
    ::umask(umask);
    std::optional<std::filesystem::path> partial;
    for (auto const deadline = std::chrono::steady_clock::now() + 20s;
         !partial && std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(5ms)) {
        auto const found = beside_program();
        // The file may vanish between the listing and the size query. The error code keeps that
        // from throwing, and the size returned on error is not 300000, so the loop just tries
        // again.
        std::error_code gone;
        if (found.size() == 1 && std::filesystem::file_size(found[0], gone) == 300000)
            partial = found[0];
    }
    ASSERT_TRUE(partial) << "no package file grew beside the program";
    EXPECT_TRUE(partial->filename().string().starts_with(".varnello.update-")) << *partial;
    struct stat info {};
    ASSERT_EQ(::stat(partial->c_str(), &info), 0);
    // The mask drops the file type bits. With an umask of 0 nothing else narrows the mode, so 0600
    // must have been asked for by the driver itself.
    EXPECT_EQ(info.st_mode & 07777, 0600u);

    // A manifest that never answers ends too.
    mark_manifest("fault=stall");
    driver->send(R"({"id":1,"cmd":"vn_update_check"})");
    EXPECT_EQ(driver->next_where(is_checked)["payload"]["state"], "failed");
    // By now the stalled package download must have ended as well and taken its partial file with
    // it.
    EXPECT_TRUE(beside_program().empty());
    EXPECT_EQ(testing::read_whole(program()), "old program");
    driver->end_input();
    EXPECT_EQ(driver->wait(), 0);
}

} // namespace
} // namespace varnello

namespace varnello {
namespace {

// Only `leftover` meets every condition for removal: a regular file, the download prefix followed
// by digits alone, and no lock on it. Each other file breaks one of these and must survive.
TEST_F(UpdateDriverTest, DownloadsThatKilledRunsLeftBesideTheProgramAreRemovedAtStart) {
    auto const folder = program().parent_path();
    auto const leftover = folder / ".varnello.update-123456";
    auto const held = folder / ".varnello.update-77"; // a run still writing it
    auto const link = folder / ".varnello.update-9";
    auto const others = {folder / ".varnello.update-12x", folder / ".varnello.saving-5", folder / "notes",
                         dir_.path() / "outside"};
    testing::write_whole(leftover, std::string(100'000, 'p'));
    testing::write_whole(held, "p");
    for (auto const& other : others)
        testing::write_whole(other, "keep");
    std::filesystem::create_symlink(dir_.path() / "outside", link);
    // An flock belongs to this open descriptor, so it stands for another run's lock as long as
    // `holder` stays open. It has to be taken before the driver starts, or the sweep would find
    // the file free.
    int const holder = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);

    auto driver = start();
    wait_for_manifest_requests(1); // the sweep comes before the first check
    EXPECT_FALSE(std::filesystem::exists(leftover));
    EXPECT_TRUE(std::filesystem::exists(held));
    // Looks at the link itself, while the target is covered by `outside` in the loop below: the
    // sweep may neither remove the link nor follow it.
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    for (auto const& other : others)
        EXPECT_EQ(testing::read_whole(other), "keep") << other;
    EXPECT_EQ(testing::read_whole(program()), "old program");
    ::close(holder);
    driver->end_input();
    EXPECT_EQ(driver->wait(), 0);
}

} // namespace
} // namespace varnello
