#pragma once

#include "platform/host.hpp"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace varnello::testing {

// A Host that records what was asked of the window and runs main-thread jobs at once.
class RecordingHost final : public platform::Host {
public:
    void emit(std::string_view event, std::string payload_json) override {
        std::lock_guard lock{mutex_};
        events_.emplace_back(event, std::move(payload_json));
    }
    void show_main_window() override { record("show_main_window"); }
    void set_theme(std::optional<platform::WindowTheme> theme) override {
        record(!theme                                  ? "theme system"
               : *theme == platform::WindowTheme::Dark ? "theme dark"
                                                       : "theme light");
    }
    core::Result<std::shared_ptr<platform::TrayIcon>> make_tray(platform::TraySpec) override {
        return std::unexpected(core::Error::failed("no tray here"));
    }
    void save_dialog(platform::SaveDialogRequest, platform::SaveDialogAnswer answer) override {
        answer(std::nullopt);
    }
    core::Result<void> open_uri(std::string const& uri) override {
        record("open_uri " + uri);
        return {};
    }
    core::Result<void> reveal(std::string const& path) override {
        record("reveal " + path);
        return {};
    }
    void exit(int code) override { record("exit " + std::to_string(code)); }
    void restart() override { record("restart"); }
    void post_to_main(std::function<void()> job) override { job(); }

    std::vector<std::string> actions() const {
        std::lock_guard lock{mutex_};
        return actions_;
    }
    std::vector<std::pair<std::string, std::string>> events() const {
        std::lock_guard lock{mutex_};
        return events_;
    }

private:
    void record(std::string action) {
        std::lock_guard lock{mutex_};
        actions_.push_back(std::move(action));
    }

    mutable std::mutex mutex_;
    std::vector<std::string> actions_;
    std::vector<std::pair<std::string, std::string>> events_;
};

} // namespace varnello::testing
