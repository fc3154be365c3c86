#pragma once

#include "platform/gtk/gtk_app.hpp"
#include "platform/gtk/main_queue.hpp"
#include "platform/host.hpp"

namespace varnello::platform::gtk {

// The Host of the real window. Any thread may call it; everything that touches GTK or the engine is
// posted to the main thread.
class GtkHost final : public Host {
public:
    explicit GtkHost(GtkApp::State& state) : state_{state} {}

    void emit(std::string_view event, std::string payload_json) override;
    void show_main_window() override;
    void load_in_main_window(std::string url) override;
    void set_theme(std::optional<WindowTheme> theme) override;
    // Call it on the main thread.
    core::Result<std::shared_ptr<TrayIcon>> make_tray(TraySpec spec) override;
    void save_dialog(SaveDialogRequest request, SaveDialogAnswer answer) override;
    core::Result<void> open_uri(std::string const& uri) override;
    core::Result<void> reveal(std::string const& path) override;
    void exit(int code) override;
    void restart() override;
    void trust_certificate(std::string const& host, std::string const& pem) override;
    void post_to_main(std::function<void()> job) override;
    // See MainQueue::run_in_order.
    void run_in_order(std::function<void()> job) { main_queue_.run_in_order(std::move(job)); }

private:
    GtkApp::State& state_;
    MainQueue main_queue_;
};

} // namespace varnello::platform::gtk
