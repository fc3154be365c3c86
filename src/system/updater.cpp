#include "system/updater.hpp"

#include "core/build_config.hpp"
#include "core/fd_io.hpp"
#include "core/json.hpp"
#include "core/live.hpp"
#include "core/runtime.hpp"
#include "core/safe_write.hpp"
#include "core/temporary_file.hpp"
#include "core/this_run.hpp"
#include "files/settings_store.hpp"
#include "platform/host.hpp"
#include "system/install.hpp"
#include "system/minisign.hpp"
#include "system/release_manifest.hpp"
#include "system/semver.hpp"
#include "system/signed_release.hpp"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

namespace varnello::system {

namespace {

constexpr auto CheckEvery = std::chrono::minutes{30};
// An update that arrives this soon after start-up restarts at once instead of being announced.
constexpr auto StartupWindow = std::chrono::seconds{20};
// In the data folder: the version the last start-up restart was for.
constexpr std::string_view RestartMarkName = "update-restart";
// What the update downloads are named by, beside the program.
constexpr std::string_view PackageTag = "update";

bool is_success(long status) {
    return status >= 200 && status <= 299;
}

BodySink append_to(std::shared_ptr<std::string> text) {
    return [text](std::span<char const> chunk) -> asio::awaitable<core::Result<void>> {
        text->append(chunk.data(), chunk.size());
        co_return core::Result<void>{};
    };
}

// Private to the user until it is checked and made the program.
std::function<core::Result<core::TemporaryFile>()> make_package_file(std::filesystem::path const& target) {
    return [target] { return core::TemporaryFile::beside(target.string(), PackageTag, 0600); };
}

// Takes the start-up restart into `version` unless an earlier run took it already: a program that
// comes back from that restart and is offered the same version again (the package was not what it
// claimed, or the new file is not the one that runs) would restart for ever. Without a mark written
// there is no restart; the update is announced instead.
std::function<bool()> claim_startup_restart(std::filesystem::path app_data, std::string version) {
    return [app_data = std::move(app_data), version = std::move(version)] {
        if (app_data.empty())
            return false;
        auto const mark = app_data / RestartMarkName;
        if (auto const taken = core::read_small_file(mark, 256);
            taken && parse_semver(*taken) == parse_semver(version))
            return false;
        std::error_code ignored;
        std::filesystem::create_directories(app_data, ignored);
        return core::write_file_safely(mark, version).has_value();
    };
}

// Downloads of runs that were killed mid-way stay beside the program otherwise, up to a package's limit each.
std::function<void()> remove_old_packages(std::filesystem::path const& target) {
    return [target] {
        if (!target.empty())
            core::TemporaryFile::remove_leftovers(target.string(), PackageTag);
    };
}

std::function<core::Result<void>()> write_job(int fd, std::span<char const> chunk) {
    return [fd, chunk] { return core::write_all(fd, std::string_view{chunk.data(), chunk.size()}); };
}

// Writes each chunk on the blocking pool; the chunk stays valid until the sink returns.
BodySink write_to(core::Runtime& runtime, std::shared_ptr<core::TemporaryFile> file) {
    return [&runtime, file](std::span<char const> chunk) -> asio::awaitable<core::Result<void>> {
        co_return co_await runtime.run_blocking(write_job(file->fd(), chunk));
    };
}

} // namespace

std::string_view state_name(CheckState state) {
    switch (state) {
    case CheckState::Current:
        return "current";
    case CheckState::Ready:
        return "ready";
    case CheckState::Failed:
        break;
    }
    return "failed";
}

UpdateConfig default_update_config() {
    std::error_code ignored;
    return UpdateConfig{
        .endpoint = std::string{core::site_origin()} + std::string{ManifestPath},
        .public_key = std::string{core::UpdatePublicKey},
        .install_path = std::filesystem::read_symlink("/proc/self/exe", ignored),
        .running_version = std::string{core::Version},
        .package_limit_bytes = VARNELLO_UPDATE_PACKAGE_LIMIT_BYTES,
    };
}

Updater::Updater(core::Live& live, platform::Host& host, core::Runtime& runtime,
                 std::filesystem::path app_data, UpdateConfig config, Fetch fetch)
    : live_{live}, host_{host}, runtime_{runtime}, app_data_{std::move(app_data)}, config_{std::move(config)},
      fetch_{std::move(fetch)} {}

void Updater::set_tray_refresh(std::function<void()> refresh) {
    std::lock_guard guard{refresh_mutex_};
    refresh_ = std::move(refresh);
}

void Updater::refresh_tray() {
    std::function<void()> refresh;
    {
        std::lock_guard guard{refresh_mutex_};
        refresh = refresh_;
    }
    if (refresh)
        refresh();
}

void Updater::start_background_loop() {
    if (!config_.self_update)
        return;
    runtime_.spawn([](std::shared_ptr<Updater> self) -> asio::awaitable<void> {
        std::optional<Clock::time_point> started = Clock::now();
        co_await self->runtime_.run_blocking(remove_old_packages(self->config_.install_path));
        asio::steady_timer timer{co_await asio::this_coro::executor};
        for (;;) {
            if (!core::known_update_version(self->live_))
                co_await self->check(started);
            started.reset();
            timer.expires_after(CheckEvery);
            co_await timer.async_wait(asio::use_awaitable);
        }
    }(shared_from_this()));
}

void Updater::check_for_page() {
    runtime_.spawn([](std::shared_ptr<Updater> self) -> asio::awaitable<void> {
        CheckOutcome outcome;
        if (auto const known = core::known_update_version(self->live_))
            outcome = {CheckState::Ready, *known};
        else
            outcome = co_await self->check(std::nullopt);
        core::Json payload = {{"state", state_name(outcome.state)},
                              {"version", outcome.version},
                              {"busy", core::busy_flags(self->live_) != 0}};
        self->host_.emit("vn-update-checked", core::to_text(payload));
    }(shared_from_this()));
}

asio::awaitable<CheckOutcome> Updater::check(std::optional<Clock::time_point> started) {
    // Nothing newer can come from here: the package manager installs this program's updates.
    if (!config_.self_update)
        co_return CheckOutcome{CheckState::Current, config_.running_version};
    auto const held = co_await lock_.lock();
    if (auto const known = core::known_update_version(live_))
        co_return CheckOutcome{CheckState::Ready, *known};

    core::Result<std::optional<Installed>> installed = std::unexpected(core::Error::failed("no check ran"));
    try {
        installed = co_await fetch_and_install();
    } catch (std::exception const&) {
        // A failed check is only a state; the loop tries again later.
    }
    if (!installed)
        co_return CheckOutcome{CheckState::Failed, {}};
    if (!*installed)
        co_return CheckOutcome{CheckState::Current, config_.running_version};

    bool const early =
        started && std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - *started) < StartupWindow;
    bool restart = early && core::busy_flags(live_) == 0;
    if (restart)
        restart = co_await runtime_.run_blocking(claim_startup_restart(app_data_, (*installed)->version));
    if (restart && core::busy_flags(live_) == 0) {
        // The process ends here; nothing is announced to a page that is about to go away.
        apply_now();
        co_return CheckOutcome{CheckState::Ready, (*installed)->version};
    }
    announce(**installed);
    co_return CheckOutcome{CheckState::Ready, (*installed)->version};
}

asio::awaitable<core::Result<std::optional<Updater::Installed>>> Updater::fetch_and_install() {
    if (config_.endpoint.empty() || config_.install_path.empty())
        co_return std::unexpected(core::Error::failed("updates are off in this run"));
    auto const key = CO_TRY(parse_public_key(config_.public_key));

    // Awaiting inside CO_TRY trips GCC 12, so these results are checked by hand.
    auto manifest = std::make_shared<std::string>();
    FetchRequest manifest_request{config_.endpoint, "application/json", ManifestLimitBytes,
                                  config_.manifest_time_limit};
    auto const manifest_status = co_await fetch_(std::move(manifest_request), append_to(manifest));
    if (!manifest_status)
        co_return std::unexpected(manifest_status.error());
    if (!is_success(*manifest_status))
        co_return std::unexpected(
            core::Error::http("Manifest request failed with status: " + std::to_string(*manifest_status)));
    auto release = CO_TRY(parse_release_manifest(*manifest, UpdateTarget));

    auto const offered = parse_semver(release.version);
    auto const running = parse_semver(config_.running_version);
    if (!offered || !running)
        co_return std::unexpected(core::Error::failed("the update's version is not a semantic version"));
    if (*offered <= *running)
        co_return std::nullopt;

    // The package goes to a file beside the program it replaces, never whole into memory; the file
    // goes away with the last hold on it unless it was moved into place.
    auto made = co_await runtime_.run_blocking(make_package_file(config_.install_path));
    if (!made)
        co_return std::unexpected(std::move(made).error().prefixed("couldn't install the update at " +
                                                                   config_.install_path.string() + ": "));
    auto file = std::make_shared<core::TemporaryFile>(std::move(*made));
    FetchRequest package_request{release.url, "application/octet-stream", config_.package_limit_bytes,
                                 config_.package_time_limit};
    auto const package_status = co_await fetch_(std::move(package_request), write_to(runtime_, file));
    if (!package_status)
        co_return std::unexpected(package_status.error());
    if (!is_success(*package_status))
        co_return std::unexpected(
            core::Error::http("Download request failed with status: " + std::to_string(*package_status)));

    // Named jobs: GCC 12 destroys a lambda temporary inside a co_await expression twice.
    auto install = [file, signature = release.signature, key, offered = *offered, running = *running,
                    path = config_.install_path]() -> core::Result<void> {
        auto verified = verify_package(std::move(*file), signature, key);
        if (!verified)
            return std::unexpected(std::move(verified).error());
        TRY(check_signed_release(verified->trusted_comment(), offered, running, UpdateTarget));
        return install_package(std::move(*verified), path);
    };
    auto installed = co_await runtime_.run_blocking(std::move(install));
    if (!installed)
        co_return std::unexpected(std::move(installed).error());
    co_return Installed{std::move(release.version), std::move(release.notes)};
}

void Updater::announce(Installed const& installed) {
    core::Json const update = {{"version", installed.version}, {"notes", installed.notes}};
    live_.update.set(update);
    host_.emit("vn-update", core::to_text(update));
    refresh_tray();
}

void Updater::apply_now() {
    if (restarting_.exchange(true))
        return;
    host_.restart();
}

void Updater::idle_tick() {
    if (!live_.update_later.get() || !core::known_update_version(live_) || core::busy_flags(live_) != 0)
        return;
    if (restarting_.load())
        return;
    // The next run opens on the page's sent view; a failed write must not hold back the restart.
    (void)files::set_setting(app_data_, host_, "openOn", core::Json("sent"));
    apply_now();
}

} // namespace varnello::system
