#pragma once

#include "platform/headless/line_writer.hpp"
#include "platform/headless/main_queue.hpp"
#include "platform/host.hpp"

#include <cstdint>
#include <map>
#include <mutex>

namespace varnello::platform::headless {

// A Host that prints what a window would do as {"host": "<action>", ...} lines and events as
// {"event": ..., "payload": ...} lines. Save dialogs wait for an answer line on standard input.
class HeadlessHost final : public Host {
public:
    HeadlessHost(LineWriter& out, MainQueue& main) : out_{out}, main_{main} {}

    void emit(std::string_view event, std::string payload_json) override;
    void show_main_window() override;
    void load_in_main_window(std::string url) override;
    void set_theme(std::optional<WindowTheme> theme) override;
    core::Result<std::shared_ptr<TrayIcon>> make_tray(TraySpec spec) override;
    void save_dialog(SaveDialogRequest request, SaveDialogAnswer answer) override;
    core::Result<void> open_uri(std::string const& uri) override;
    core::Result<void> reveal(std::string const& path) override;
    core::Result<void> open_default_apps_settings() override;
    void exit(int code) override;
    void trust_certificate(std::string const& host, std::string const& pem) override;
    void restart() override;
    void post_to_main(std::function<void()> job) override;

    // Answers dialog `id` with a path, or with nothing for a cancel. False when no such dialog waits.
    bool answer_dialog(std::uint64_t id, std::optional<std::string> path);
    // Ends every waiting dialog without an answer (no more input can come).
    void drop_dialogs();
    // A tray menu choice, as a user's click would make it. False when there is no tray.
    bool select_tray_item(std::string const& id);

private:
    LineWriter& out_;
    MainQueue& main_;

    std::mutex mutex_; // guards the members below
    std::uint64_t last_dialog_ = 0;
    std::map<std::uint64_t, SaveDialogAnswer> dialogs_;
    std::function<void(std::string const&)> tray_select_;
};

} // namespace varnello::platform::headless
