/*
 * Exercises the Updater and the page commands in-process, with canned replies in place of a
 * network. A test sets the replies for the manifest and package URLs, runs a check on the runtime
 * and waits for its outcome, then looks at the program file, the live state and what the recording
 * host was told. Whether a found update leads to a restart or an announcement depends on the start
 * time given to the check, on whether anything is busy, and on what the data folder remembers.
 * Making a second Updater over the same data folder therefore plays the part of the next run.
 */
#include "system/updater.hpp"

#include "core/live.hpp"
#include "core/runtime.hpp"
#include "files/settings_store.hpp"
#include "support/recording_host.hpp"
#include "support/temp_dir.hpp"
#include "system/signing.hpp"
#include "system/update_commands.hpp"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <atomic>
#include <map>
#include <thread>

#include <gtest/gtest.h>

namespace varnello::system {
namespace {

using namespace std::chrono_literals;

// These URLs are just keys into FakeWeb's table; no request leaves the process.
std::string const ManifestUrl = "https://site.test/transfers/desktop/latest.json";
std::string const PackageUrl = "https://site.test/pkg/varnello-0.3.6";
std::string const Package = "#!/bin/sh\necho 0.3.6\n";

// A finished GET: the status and the whole body.
struct HttpReply {
    long status = 0;
    std::string body;
};

// Answers GETs from a table, counting them.
struct FakeWeb {
    // Guards `routes`, which the test fills from its own thread while checks read it on the
    // runtime. `calls` is atomic for the same reason.
    std::mutex mutex;
    // An error here means that no reply came at all, while a reply with a bad status is still a
    // value. The updater has to cope with both.
    std::map<std::string, core::Result<HttpReply>> routes;
    std::atomic<int> calls = 0;

    // Replaces an earlier reply for the same URL, so a test can offer one version after another.
    void route(std::string const& url, long status, std::string body) {
        std::lock_guard lock{mutex};
        routes.insert_or_assign(url, HttpReply{status, std::move(body)});
    }
    void fail(std::string const& url) {
        std::lock_guard lock{mutex};
        routes.insert_or_assign(url, std::unexpected(core::Error::failed("connection refused")));
    }
    // Returns a copy, so the lock is released before the coroutine suspends in the sink. A URL
    // without a route answers 404.
    core::Result<HttpReply> reply_for(std::string const& url) {
        std::lock_guard lock{mutex};
        auto const found = routes.find(url);
        return found == routes.end() ? HttpReply{404, "not here"} : found->second;
    }
    // The returned function keeps a pointer to this object, so the FakeWeb must outlive the
    // updaters that use it.
    Fetch fetch() {
        return [this](FetchRequest request, BodySink sink) -> asio::awaitable<core::Result<long>> {
            ++calls;
            auto const reply = reply_for(request.url);
            if (!reply)
                co_return std::unexpected(reply.error());
            // Only a 2xx body reaches the sink; for any other status the caller gets the number
            // alone.
            if (reply->status >= 200 && reply->status <= 299) {
                // Keeps the limit given with the request, as the fetch function is expected to.
                // With a limit of 1048576, a body of 1048577 bytes ends in an error before the
                // sink has seen any of it.
                if (reply->body.size() > request.limit_bytes)
                    co_return std::unexpected(core::Error::failed("too long"));
                auto const taken = co_await sink(std::span<char const>{reply->body});
                if (!taken)
                    co_return std::unexpected(taken.error());
            }
            co_return reply->status;
        };
    }
};

// Takes the signature as plain text, so tests can pass one from the wrong key or a mere "s".
std::string manifest(std::string const& version, std::string const& signature) {
    return core::to_text(
        core::Json{{"version", version},
                   {"notes", "Faster uploads"},
                   {"platforms", {{"linux-x86_64", {{"url", PackageUrl}, {"signature", signature}}}}}});
}

// Each test gets a fresh folder, host, live state and web, with an updater that believes it runs
// 0.3.5.
class UpdaterTest : public ::testing::Test {
protected:
    void SetUp() override {
        program_ = dir_.path() / "bin" / "varnello";
        std::filesystem::create_directories(program_.parent_path());
        testing::write_whole(program_, "old program");
        updater_ = make_updater();
        updater_->set_tray_refresh([this] { ++tray_refreshes_; });
    }

    // `data` picks the folder where the updater keeps its memory: the same name continues an
    // earlier run, a new name starts with none. The live state, host and web are shared with the
    // previous updater either way.
    std::shared_ptr<Updater> make_updater(std::string const& data = "data") {
        return std::make_shared<Updater>(
            live_, host_, runtime_, dir_.path() / data,
            UpdateConfig{ManifestUrl, key().public_key_base64(), program_, "0.3.5", 1024 * 1024},
            web_.fetch());
    }

    // Made once and shared by all tests in the process. The folder is declared before the key, so
    // it is there when the key is made and goes away after it.
    static testing::SigningKey const& key() {
        static testing::TempDir const folder;
        static testing::SigningKey const made{folder.path() / "key"};
        return made;
    }
    // A second pair, whose signatures are well formed but do not match the public key given to the
    // updater.
    static testing::SigningKey const& other_key() {
        static testing::TempDir const folder;
        static testing::SigningKey const made{folder.path() / "key"};
        return made;
    }

    // The manifest offers `version`; the package's signature names `signed_as`.
    void offer(std::string const& version = "0.3.6", std::optional<std::string> const& signed_as = {}) {
        // Without `signed_as` the signature names the offered version, which makes the offer a
        // valid one.
        web_.route(ManifestUrl, 200,
                   manifest(version, key().sign(Package, false,
                                                signed_as.value_or(testing::release_comment(version)))));
        web_.route(PackageUrl, 200, Package);
    }

    // What the program's folder holds besides the program.
    std::size_t beside_program() const {
        // Takes one off for the program itself, so 0 means that no download was left behind.
        return std::distance(std::filesystem::directory_iterator{program_.parent_path()}, {}) - 1;
    }

    // `started` says when the program's run began. Only a check that has it may restart the
    // program by itself; without it a found update is just announced. Blocks the test until the
    // check is over.
    CheckOutcome check(std::optional<Clock::time_point> started = std::nullopt) {
        return asio::co_spawn(runtime_.executor(), updater_->check(started), asio::use_future).get();
    }

    // One entry is enough to make the program count as busy, and clearing the table ends that.
    void set_transfer_running(bool running) {
        live_.core.with([&](core::CoreState& core) {
            if (running)
                core.transfers.emplace(1, core::TransferEntry{"k", {}});
            else
                core.transfers.clear();
        });
    }

    // Names of the events from the `from`th on.
    std::vector<std::string> event_names(std::size_t from = 0) const {
        std::vector<std::string> names;
        auto const events = host_.events();
        for (std::size_t i = from; i < events.size(); ++i)
            names.push_back(events[i].first);
        return names;
    }

    // Waits for an event named `name` from the `from`th on; its payload.
    std::optional<std::string> wait_for_event(std::string const& name, std::size_t from = 0) {
        // Needed because vn_update_check returns before its check is done. `from` lets a test pass
        // over earlier events of the same name; after 5 s without a match the result is empty.
        for (auto const deadline = Clock::now() + 5s; Clock::now() < deadline;
             std::this_thread::sleep_for(5ms)) {
            auto const events = host_.events();
            for (std::size_t i = from; i < events.size(); ++i)
                if (events[i].first == name)
                    return events[i].second;
        }
        return std::nullopt;
    }

    std::size_t restarts() const { return std::ranges::count(host_.actions(), std::string{"restart"}); }

    testing::TempDir dir_;
    testing::RecordingHost host_;
    core::Live live_;
    // Runs the jobs handed to it on the spot instead of passing them to another thread.
    core::Runtime runtime_{{}, [](std::function<void()> job) { job(); }};
    FakeWeb web_;
    std::filesystem::path program_;
    std::shared_ptr<Updater> updater_;
    std::atomic<int> tray_refreshes_ = 0;
};

TEST_F(UpdaterTest, NoNewerVersionIsCurrent) {
    // An equal version, an older one, and a pre-release of the running version, which ranks below
    // its release: none of them is newer than 0.3.5.
    for (char const* version : {"0.3.5", "0.3.4", "0.3.5-rc.1"}) {
        SCOPED_TRACE(version);
        offer(version);
        auto const outcome = check();
        EXPECT_EQ(outcome.state, CheckState::Current);
        // Reports the running version, not the one the manifest offered.
        EXPECT_EQ(outcome.version, "0.3.5");
    }
    // One manifest request for each of the three versions.
    EXPECT_EQ(web_.calls, 3); // the package was never fetched
    EXPECT_EQ(testing::read_whole(program_), "old program");
}

// Follows one good update through its effects: the file is replaced, the host hears one event, the
// live state holds the same text, and the tray is refreshed once.
TEST_F(UpdaterTest, ANewerSignedPackageIsInstalledThenAnnounced) {
    offer();
    auto const outcome = check();
    EXPECT_EQ(outcome.state, CheckState::Ready);
    EXPECT_EQ(outcome.version, "0.3.6");
    EXPECT_EQ(testing::read_whole(program_), Package);

    auto const announced = R"({"notes":"Faster uploads","version":"0.3.6"})";
    ASSERT_EQ(host_.events().size(), 1u);
    EXPECT_EQ(host_.events()[0], (std::pair<std::string, std::string>("vn-update", announced)));
    EXPECT_EQ(core::to_text(*live_.update.get()), announced);
    EXPECT_EQ(tray_refreshes_, 1);
    // The check was given no start time, so it leaves the restart to the user.
    EXPECT_EQ(restarts(), 0u);

    // Known now: later checks answer from memory.
    int const calls = web_.calls;
    EXPECT_EQ(check().state, CheckState::Ready);
    EXPECT_EQ(web_.calls, calls);
}

// All cases go through the same updater, so this also shows that one failure does not hinder the
// next check. The final checks cover the whole series.
TEST_F(UpdaterTest, EveryFailureLeavesTheProgramAndStateAlone) {
    struct Case {
        char const* name;
        std::function<void(FakeWeb&)> setup;
    };
    Case const cases[] = {
        {"server down", [](FakeWeb& web) { web.fail(ManifestUrl); }},
        {"manifest status 500", [](FakeWeb& web) { web.route(ManifestUrl, 500, "{}"); }},
        {"bad JSON", [](FakeWeb& web) { web.route(ManifestUrl, 200, "{\"version\":"); }},
        {"missing url",
         [](FakeWeb& web) {
             web.route(ManifestUrl, 200,
                       R"({"version":"0.3.6","platforms":{"linux-x86_64":{"signature":"s"}}})");
         }},
        {"missing signature",
         [](FakeWeb& web) {
             web.route(ManifestUrl, 200, R"({"version":"0.3.6","url":")" + PackageUrl + "\"}");
         }},
        {"version not semantic", [](FakeWeb& web) { web.route(ManifestUrl, 200, manifest("0.4", "s")); }},
        {"package 404",
         [](FakeWeb& web) {
             web.route(ManifestUrl, 200, manifest("0.3.6", key().sign(Package)));
             web.route(PackageUrl, 404, "gone");
         }},
        {"package download fails",
         [](FakeWeb& web) {
             web.route(ManifestUrl, 200, manifest("0.3.6", key().sign(Package)));
             web.fail(PackageUrl);
         }},
        {"changed package",
         [](FakeWeb& web) {
             // The signature is for the bytes without the added space, so a single extra byte must
             // be enough to refuse the package.
             web.route(ManifestUrl, 200, manifest("0.3.6", key().sign(Package)));
             web.route(PackageUrl, 200, Package + " ");
         }},
        {"package over the limit",
         [](FakeWeb& web) {
             // One byte over the limit. It is signed correctly, so its size is the only thing
             // wrong with it.
             std::string const big(1024 * 1024 + 1, 'x');
             web.route(ManifestUrl, 200, manifest("0.3.6", key().sign(big)));
             web.route(PackageUrl, 200, big);
         }},
        {"signed by another key",
         [](FakeWeb& web) {
             web.route(ManifestUrl, 200, manifest("0.3.6", other_key().sign(Package)));
             web.route(PackageUrl, 200, Package);
         }},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Done without the lock, which is fine here because the previous check has finished and no
        // other is running.
        web_.routes.clear();
        c.setup(web_);
        // Passes a start time on an idle program, the one setting in which a success would
        // restart, so the count of 0 below means something.
        auto const outcome = check(Clock::now());
        EXPECT_EQ(outcome.state, CheckState::Failed);
        EXPECT_EQ(outcome.version, "");
    }
    EXPECT_EQ(testing::read_whole(program_), "old program");
    // No downloaded package is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator{program_.parent_path()}, {}), 1);
    EXPECT_FALSE(live_.update.get());
    EXPECT_TRUE(host_.events().empty());
    EXPECT_EQ(restarts(), 0u);
}

TEST_F(UpdaterTest, APackageIsInstalledOnlyAsTheNewerVersionItsSignatureNames) {
    // The manifest is not signed: only what the signature says of the package counts.
    struct Case {
        char const* name;
        std::string offered;
        std::string signed_as;
        bool installs;
    };
    // The signature must name exactly the program, the offered version and this system, separated
    // by single spaces. The installing case has to stay last, because the refused ones expect to
    // find "old program" still in place.
    Case const cases[] = {
        {"older package offered as newer", "9.9.9", "varnello 0.1.0 linux-x86_64", false},
        {"manifest newer than the package", "0.3.7", "varnello 0.3.6 linux-x86_64", false},
        {"the running version offered as newer", "9.9.9", "varnello 0.3.5 linux-x86_64", false},
        {"signed for another system", "0.3.6", "varnello 0.3.6 linux-aarch64", false},
        {"signed for another program", "0.3.6", "other 0.3.6 linux-x86_64", false},
        {"no version signed", "0.3.6", "timestamp:1 file:varnello", false},
        {"more than the three words", "0.3.6", "varnello 0.3.6 linux-x86_64 x", false},
        {"two spaces", "0.3.6", "varnello  0.3.6 linux-x86_64", false},
        {"pre-release offered as its release", "0.3.6", "varnello 0.3.6-rc.1 linux-x86_64", false},
        {"signed as the version offered", "0.3.6-rc.1", "varnello 0.3.6-rc.1 linux-x86_64", true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        offer(c.offered, c.signed_as);
        auto const outcome = check(Clock::now());
        EXPECT_EQ(outcome.state, c.installs ? CheckState::Ready : CheckState::Failed);
        EXPECT_EQ(testing::read_whole(program_), c.installs ? Package : "old program");
        EXPECT_EQ(beside_program(), 0u);
    }
    // Comes from the last case alone: the check was made at start-up with nothing busy.
    EXPECT_EQ(restarts(), 1u);
}

// The updater notes in its data folder which version it has restarted for. Without that, a package
// that does not change the running version would cause a restart on every start.
TEST_F(UpdaterTest, AStartUpRestartHappensOnceForAVersion) {
    // A package that claims a version it is not: after the restart the program still runs 0.3.5.
    offer("0.3.6");
    EXPECT_EQ(check(Clock::now()).state, CheckState::Ready);
    EXPECT_EQ(restarts(), 1u);

    // The next run, offered the same version, installs it and announces it instead, and so does any
    // later one.
    for (int run = 0; run < 2; ++run) {
        // Plays a new process: the live state is empty and the updater is new, but the data folder
        // is the same.
        live_.update.set(std::nullopt);
        updater_ = make_updater();
        auto const events_before = host_.events().size();
        EXPECT_EQ(check(Clock::now()).state, CheckState::Ready);
        EXPECT_EQ(restarts(), 1u);
        EXPECT_EQ(event_names(events_before), std::vector<std::string>{"vn-update"});
    }

    // Another version restarts once again.
    live_.update.set(std::nullopt);
    // Still the same data folder, so what it remembers is 0.3.6. The offer of 0.3.7 differs from
    // that and earns its own restart.
    updater_ = make_updater();
    offer("0.3.7");
    EXPECT_EQ(check(Clock::now()).state, CheckState::Ready);
    EXPECT_EQ(restarts(), 2u);
}

TEST_F(UpdaterTest, WithoutAWritableDataFolderTheUpdateIsAnnouncedNotApplied) {
    // No folder can be created under /proc, whatever rights the tests run with. Since the restart
    // could not be remembered there, it must not be taken.
    updater_ = std::make_shared<Updater>(
        live_, host_, runtime_, "/proc/varnello-data",
        UpdateConfig{ManifestUrl, key().public_key_base64(), program_, "0.3.5", 1024 * 1024}, web_.fetch());
    offer();
    EXPECT_EQ(check(Clock::now()).state, CheckState::Ready);
    EXPECT_EQ(restarts(), 0u);
    EXPECT_EQ(event_names(), std::vector<std::string>{"vn-update"});
}

TEST_F(UpdaterTest, AnUnwritableProgramFolderFails) {
    program_ = "/proc/varnello";
    // Built again because the updater was given its install path on construction; changing
    // program_ alone would not reach it.
    updater_ = make_updater();
    offer();
    EXPECT_EQ(check().state, CheckState::Failed);
    EXPECT_FALSE(live_.update.get());
}

TEST_F(UpdaterTest, AnUpdateEarlyInTheRunRestartsOnlyWhenNothingIsBusy) {
    struct Case {
        char const* name;
        std::chrono::seconds since_start;
        bool busy;
        bool restarts;
    };
    // The time allowed for a start-up restart ends somewhere between 19 s and 25 s. The last case
    // shows that being busy rules a restart out even at 0 s.
    Case const cases[] = {
        {"idle at start", 0s, false, true},
        {"idle at 19 s", 19s, false, true},
        {"idle at 25 s", 25s, false, false},
        {"transfer at start", 0s, true, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        live_.update.set(std::nullopt);
        // A run of its own each: a start-up restart is taken once for a version.
        updater_ = make_updater(c.name);
        auto const restarts_before = restarts();
        auto const events_before = host_.events().size();
        set_transfer_running(c.busy);
        offer();
        // Moves the start into the past instead of waiting: 25 s ago looks like a run that is 25 s
        // old.
        auto const outcome = check(Clock::now() - c.since_start);
        EXPECT_EQ(outcome.state, CheckState::Ready);
        EXPECT_EQ(restarts() - restarts_before, c.restarts ? 1u : 0u);
        EXPECT_EQ(event_names(events_before),
                  c.restarts ? std::vector<std::string>{} : std::vector<std::string>{"vn-update"});
        // An update that leads to a restart is not stored as available; only an announced one is.
        EXPECT_EQ(live_.update.get().has_value(), !c.restarts);
    }
}

TEST_F(UpdaterTest, ConcurrentChecksDownloadOnce) {
    offer();
    // Both checks are started before either result is awaited, so the second can arrive while the
    // first is still at work. It must share that result or find it in memory, not download again.
    auto first = asio::co_spawn(runtime_.executor(), updater_->check(std::nullopt), asio::use_future);
    auto second = asio::co_spawn(runtime_.executor(), updater_->check(std::nullopt), asio::use_future);
    EXPECT_EQ(first.get().state, CheckState::Ready);
    EXPECT_EQ(second.get().state, CheckState::Ready);
    EXPECT_EQ(web_.calls, 2); // one manifest, one package
    EXPECT_EQ(event_names(), std::vector<std::string>{"vn-update"});
}

TEST_F(UpdaterTest, PageChecksReportTheirOutcome) {
    web_.fail(ManifestUrl);
    // The command itself answers null right away; the outcome follows as an event.
    EXPECT_EQ(vn_update_check(*updater_)->body, "null");
    EXPECT_EQ(wait_for_event("vn-update-checked"), R"({"busy":false,"state":"failed","version":""})");

    offer("0.3.5");
    vn_update_check(*updater_).value();
    // Starts at index 1 to pass over the failed outcome, which would otherwise match again.
    EXPECT_EQ(wait_for_event("vn-update-checked", 1),
              R"({"busy":false,"state":"current","version":"0.3.5"})");

    // After an announce the page's check does no network work.
    live_.update.set(core::Json{{"version", "0.3.6"}, {"notes", ""}});
    set_transfer_running(true);
    int const calls = web_.calls;
    vn_update_check(*updater_).value();
    EXPECT_EQ(wait_for_event("vn-update-checked", 2), R"({"busy":true,"state":"ready","version":"0.3.6"})");
    EXPECT_EQ(web_.calls, calls);
}

TEST_F(UpdaterTest, WithSelfUpdateOffNothingIsFetchedAndThePageHearsCurrent) {
    offer();
    // Same offer and folders as the usual updater, with only self_update switched off.
    auto const off = std::make_shared<Updater>(live_, host_, runtime_, dir_.path() / "data",
                                               UpdateConfig{.endpoint = ManifestUrl,
                                                            .public_key = key().public_key_base64(),
                                                            .install_path = program_,
                                                            .running_version = "0.3.5",
                                                            .package_limit_bytes = 1024 * 1024,
                                                            .self_update = false},
                                               web_.fetch());
    // The background loop must stay off the network too, so it is started before the calls are
    // counted.
    off->start_background_loop();
    vn_update_check(*off).value();
    EXPECT_EQ(wait_for_event("vn-update-checked"), R"({"busy":false,"state":"current","version":"0.3.5"})");
    // Read after the event has arrived, when the page's check is known to be over.
    EXPECT_EQ(web_.calls, 0);
    EXPECT_EQ(testing::read_whole(program_), "old program");
    EXPECT_EQ(vn_update_state(live_)->body, "null");
}

// The choice to update later is kept apart from the update itself: it can be set while none is
// known, but it shows in the state only once there is one.
TEST_F(UpdaterTest, StateAndLaterCommands) {
    EXPECT_EQ(vn_update_state(live_)->body, "null");
    EXPECT_EQ(vn_update_later(live_, true)->body, "null");
    EXPECT_EQ(vn_update_state(live_)->body, "null");

    live_.update.set(core::Json{{"version", "0.3.6"}, {"notes", "n"}});
    set_transfer_running(true);
    // `later` is true from the call made before the update existed. The flags are merged into the
    // update's own fields.
    EXPECT_EQ(vn_update_state(live_)->body, R"({"busy":true,"later":true,"notes":"n","version":"0.3.6"})");
    vn_update_later(live_, false).value();
    set_transfer_running(false);
    EXPECT_EQ(vn_update_state(live_)->body, R"({"busy":false,"later":false,"notes":"n","version":"0.3.6"})");

    // A stored value that is not an object adds no fields, and the answer still carries both
    // flags.
    live_.update.set(core::Json("odd"));
    EXPECT_EQ(vn_update_state(live_)->body, R"({"busy":false,"later":false})");
}

// A deferred update needs three things at a tick: a known update, no running transfer and no busy
// title. The test takes these away one at a time before letting the restart happen.
TEST_F(UpdaterTest, TheIdleTickAppliesADeferredUpdateOnceTheLastTransferEnds) {
    auto const data = dir_.path() / "data";
    // Deferred before any update is known: only remembered.
    vn_update_later(live_, true).value();
    updater_->idle_tick();
    EXPECT_EQ(restarts(), 0u);

    set_transfer_running(true);
    offer();
    ASSERT_EQ(check().state, CheckState::Ready);
    updater_->idle_tick();
    // Set before the transfer ends, so the program is never idle in between and the next tick is
    // held back by the title alone.
    live_.core.with([](core::CoreState& core) { core.busy = "Sending"; });
    set_transfer_running(false);
    updater_->idle_tick();
    EXPECT_EQ(restarts(), 0u);
    // Nothing may be written while the restart is still waiting.
    EXPECT_FALSE(files::read_settings(data).contains("openOn"));

    live_.core.with([](core::CoreState& core) { core.busy.reset(); });
    // Two ticks in a row must give one restart, since the tick may come again before the program
    // has gone.
    updater_->idle_tick();
    updater_->idle_tick();
    EXPECT_EQ(restarts(), 1u);
    EXPECT_EQ(files::read_settings(data)["openOn"], "sent");
}

} // namespace
} // namespace varnello::system
