#pragma once

#include "platform/host.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace varnello::testing {

// A tray icon that keeps what was last set on it.
class RecordingTray final : public platform::TrayIcon {
public:
    void set_tooltip(std::string text) override {
        std::lock_guard lock{mutex_};
        tooltip_ = std::move(text);
    }
    void set_title(std::optional<std::string> text) override {
        std::lock_guard lock{mutex_};
        title_ = std::move(text);
    }
    void set_menu(std::vector<platform::MenuItem> items) override {
        std::lock_guard lock{mutex_};
        menu_ = std::move(items);
    }

    std::string tooltip() const {
        std::lock_guard lock{mutex_};
        return tooltip_;
    }
    std::optional<std::string> title() const {
        std::lock_guard lock{mutex_};
        return title_;
    }
    // The menu as "id:text" entries, in menu order.
    std::vector<std::string> menu() const {
        std::lock_guard lock{mutex_};
        std::vector<std::string> entries;
        for (auto const& item : menu_)
            entries.push_back(item.id + ":" + item.text);
        return entries;
    }

private:
    mutable std::mutex mutex_;
    std::string tooltip_;
    std::optional<std::string> title_;
    std::vector<platform::MenuItem> menu_;
};

// A Host that records what was asked of the window and runs main-thread jobs at once.
class RecordingHost final : public platform::Host {
public:
    void emit(std::string_view event, std::string payload_json) override {
        std::lock_guard lock{mutex_};
        // Events go to their own list, with the payload text as given, and don't show among the
        // actions.
        events_.emplace_back(event, std::move(payload_json));
    }
    void show_main_window() override { record("show_main_window"); }
    void load_in_main_window(std::string url) override { record("load " + url); }
    void set_theme(std::optional<platform::WindowTheme> theme) override {
        record(!theme                                  ? "theme system"
               : *theme == platform::WindowTheme::Dark ? "theme dark"
                                                       : "theme light");
    }
    core::Result<std::shared_ptr<platform::TrayIcon>> make_tray(platform::TraySpec spec) override {
        // A refused image leaves the recorded tray and its callback as they were.
        if (spec.png_bytes.empty())
            return std::unexpected(core::Error::failed("no image"));
        auto tray = std::make_shared<RecordingTray>();
        // The first tooltip and menu go through the setters, so the tray's getters show them
        // before the code under test changes anything.
        tray->set_tooltip(spec.tooltip);
        tray->set_menu(spec.menu);
        std::lock_guard lock{mutex_};
        // A later tray replaces this one in the record; callers holding the earlier pointer keep
        // that tray alive.
        tray_ = tray;
        tray_select_ = std::move(spec.on_select);
        return tray;
    }
    void save_dialog(platform::SaveDialogRequest, platform::SaveDialogAnswer answer) override {
        // Answers before returning, with no value, and records nothing.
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
    core::Result<void> open_default_apps_settings() override {
        record("open_default_apps_settings");
        return {};
    }
    // Only noted: the process goes on, so code after the call still runs in a test.
    void exit(int code) override { record("exit " + std::to_string(code)); }
    void trust_certificate(std::string const& host, std::string const& pem) override {
        record("trust_certificate " + host);
        // Taken after record() has let go of it, since the mutex isn't recursive and holding it
        // across that call would deadlock. The action line names only the host; the PEM is read
        // through certificate_pem().
        std::lock_guard lock{mutex_};
        certificate_pem_ = pem;
    }
    void restart() override { record("restart"); }
    // Runs on the calling thread, before returning. Nothing is queued, so a job that posts another
    // runs the inner one in the middle of itself.
    void post_to_main(std::function<void()> job) override { job(); }

    // The tray once made, or null.
    std::shared_ptr<RecordingTray> tray() const {
        std::lock_guard lock{mutex_};
        return tray_;
    }
    // A menu choice, as the user's click would make it.
    void select_tray_item(std::string const& id) {
        // Copied under the lock and called outside it, because the handler may well call host
        // methods that take the same mutex. Before a tray is made the copy is empty and the choice
        // does nothing.
        std::function<void(std::string const&)> select;
        {
            std::lock_guard lock{mutex_};
            select = tray_select_;
        }
        if (select)
            select(id);
    }

    std::vector<std::string> actions() const {
        std::lock_guard lock{mutex_};
        return actions_;
    }
    std::string certificate_pem() const {
        std::lock_guard lock{mutex_};
        return certificate_pem_;
    }
    std::vector<std::pair<std::string, std::string>> events() const {
        std::lock_guard lock{mutex_};
        return events_;
    }

private:
    // Takes the mutex itself, so callers mustn't hold it.
    void record(std::string action) {
        std::lock_guard lock{mutex_};
        actions_.push_back(std::move(action));
    }

    mutable std::mutex mutex_;
    std::vector<std::string> actions_;
    std::vector<std::pair<std::string, std::string>> events_;
    std::shared_ptr<RecordingTray> tray_;
    std::function<void(std::string const&)> tray_select_;
    std::string certificate_pem_;
};

} // namespace varnello::testing
