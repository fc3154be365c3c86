/*
 * Starts the desktop program on GTK. main reads the launch options, builds the GtkApp and the
 * Services over its host, registers callbacks and hands control to gtk.run(). The window is made
 * later, in set_up, which plans the start, fills a WindowSpec and opens it between the two start
 * steps of the services. The spec's callbacks lead from the window and page back into the services
 * and the host, so both must outlive the window. Failures travel as a Result from set_up or as an
 * exception that main turns into exit status 1.
 */
#include "app/services.hpp"
#include "core/build_config.hpp"
#include "core/this_run.hpp"
#include "files/settings_store.hpp"
#include "media/media_server.hpp"
#include "net/http_client.hpp"
#include "net/url.hpp"
#include "platform/descriptor_limit.hpp"
#include "platform/gtk/gtk_app.hpp"
#include "shell/bridge_script.hpp"
#include "shell/launch_options.hpp"
#include "shell/navigation_guard.hpp"
#include "shell/opened_files.hpp"
#include "shell/startup.hpp"
#include "shell/tray.hpp"
#include "shell/window_place.hpp"
#include "system/updater.hpp"
#include "transfer/web_download.hpp"

#include <csignal>

#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#ifdef VARNELLO_TRUSTED_TEST_CERT
#include "test_site_cert.hpp"
#endif

using namespace varnello;

namespace {

platform::NavigationDecision navigate(std::string const& target) {
    switch (shell::navigation_guard(target, core::site_origin())) {
    case shell::Navigation::Load:
        return platform::NavigationDecision::Load;
    case shell::Navigation::OpenOutside:
        return platform::NavigationDecision::OpenOutside;
    case shell::Navigation::Refuse:
        break;
    }
    // Reached by Refuse and by any value without a case above, so an unhandled decision ends as a
    // refusal.
    return platform::NavigationDecision::Refuse;
}

// The start-up hook: runs once in the primary instance, on the main thread.
core::Result<void> set_up(platform::gtk::GtkApp& gtk, app::Services& services,
                          shell::LaunchOptions const& launch) {
    auto const& args = launch.args;
    platform::Host& host = gtk.host();
    auto const& app_data = services.context.app_data;
    shell::StartPlan plan =
        TRY(shell::plan_start(app_data, host, core::site_origin(), args, launch.start_path.value_or("/app"),
                              VARNELLO_WEB_INSPECTOR));
    if (core::this_run().developer_site)
        std::cerr << "Varnello: a developer's run showing " << plan.start_url << ", as "
                  << core::app_identifier() << " with folders of its own\n";
    services.start_before_window();

#ifdef VARNELLO_TRUSTED_TEST_CERT
    // Test and demo builds only: the loopback test site's certificate.
    for (std::string_view const site_host : TestSiteHosts)
        TRY(gtk.trust_certificate(std::string{TestSiteCertificate}, std::string{site_host}));
    net::trust_certificate(TestSiteCertificate); // the program's own requests, such as the update check
#endif

    std::filesystem::path const place_file = shell::window_place_file(app_data);
    std::vector<platform::Monitor> const monitors = gtk.monitors();
    // The saved place is combined with the monitors present now, as they can differ from those at
    // the last run.
    shell::WindowGeometry const geometry =
        shell::start_geometry(shell::read_window_place(place_file), gtk.primary_monitor(), monitors);
    platform::WindowSpec spec;
    spec.label = "main";
    spec.title = std::string{core::ProductName};
    spec.url = plan.start_url;
    spec.width = geometry.width;
    spec.height = geometry.height;
    spec.x = geometry.x;
    spec.y = geometry.y;
    spec.min_width = geometry.min_width;
    spec.min_height = geometry.min_height;
    spec.maximised = geometry.maximised;
    // Writes to the file that start_geometry's input was read from, so the place carries over to
    // the next start. The path is captured by value because set_up has returned by the time this
    // runs. A failed save is ignored.
    spec.keep_place = [place_file](platform::WindowPlace const& place) {
        (void)shell::keep_window_place(place_file, place);
    };
    spec.zoom = plan.zoom;
    // The host is held by reference, as it belongs to the GtkApp, while the folder path is copied.
    spec.keep_zoom = [&host, app_data](double zoom) {
        (void)files::set_setting(app_data, host, "zoom", zoom);
    };
    // Takes the same route as the tray's own quit entry, so both ways of quitting behave alike.
    spec.quit = [&services, &host] { shell::on_tray_select(services.live, host, "quit"); };
    // The scripts are moved out of the plan, so nothing below may read them from it.
    spec.page_script = std::move(plan.page_script);
    spec.bridge_script = std::move(plan.bridge_script);
    // Reads the settings afresh on each call, so a later change is seen. The theme below is read
    // only once, at start-up.
    spec.ground_colour = [app_data](bool system_dark) {
        return std::string{shell::ground_colour(files::read_settings(app_data), system_dark)};
    };
    core::Json const settings = files::read_settings(app_data);
    auto const theme = settings.find("theme");
    // A missing theme, or one that isn't a string, counts as "system". The type check must come
    // before get_ref, which throws on a value of another type.
    spec.theme = platform::theme_of(
        theme != settings.end() && theme->is_string() ? theme->get_ref<std::string const&>() : "system");
    spec.navigation = navigate;
    spec.automation = launch.automation;
    // As the engine writes it, which is how the web processes compare it.
    if (auto const site = net::parse_url(core::site_origin()))
        spec.site_origin = site->origin();
    spec.hide_on_close = [&services] { return core::busy_flags(services.live) != 0; };
    spec.page_replaced = [&services] { shell::end_page_busy(services.live); };
    // Large raw answers leave through the media server's one-time links once it listens; a file range
    // then goes out as it is read.
    auto const links = [&services] {
        // Asked anew each time, because the media server is set only in start_after_window, after
        // this window has opened. Until then, and if the server has no base address, this is
        // false.
        auto const& media = services.context.media;
        return media && !media->base().empty();
    };
    // Shares its test with raw_answer_link below, so a file range is left unread only when a link
    // can be expected to carry it.
    spec.page_calls = services.page_calls(links);
    spec.page_call_gate = services.page_call_gate();
    spec.raw_answer_link = [&services, links](core::Answer& answer,
                                              std::string const& origin) -> std::optional<std::string> {
        if (!links())
            return std::nullopt;
        // When a file is set, the body doesn't hold the bytes, so the file decides. Either way the
        // content is moved out and the answer must not be used for it again.
        if (answer.file)
            return services.context.media->add_once(std::move(answer.file), origin);
        return services.context.media->add_once(std::move(answer.body), origin);
    };
    spec.raw_answer_take = [&services](std::string const& link, std::string const& page_uri,
                                       platform::WindowSpec::RawTaken taken) {
        services.take_raw_answer(link, page_uri, std::move(taken));
    };
    spec.event_script = [](std::string_view event, std::string_view payload) {
        return shell::event_call(event, payload);
    };
    spec.downloads.started = [&host, app_data](std::string const& url, std::string const& proposed,
                                               std::size_t reserved) {
        return transfer::web_download_started(app_data, host, url, proposed, reserved);
    };
    spec.downloads.finished = [&host](std::string const& url, bool ok, std::optional<std::string> path) {
        transfer::web_download_finished(host, url, ok, path);
    };
    // The window takes over the spec with all its callbacks. The remaining start-up work follows,
    // and its result becomes that of set_up.
    gtk.open_main_window(std::move(spec));

    return services.start_after_window(args);
}

#if VARNELLO_DEVELOPER_OPTIONS
constexpr bool DeveloperOptions = true;
#else
constexpr bool DeveloperOptions = false;
#endif

// A developer's run checks for updates only where it is told to, and never replaces the program.
system::UpdateConfig update_config(shell::LaunchOptions const& launch) {
    system::UpdateConfig config = system::default_update_config();
    // Must come before the developer check, which overrides the build's choice.
    config.self_update = VARNELLO_SELF_UPDATE;
    if (core::this_run().developer_site) {
        // An empty endpoint stands for no update checks.
        config.endpoint =
            launch.update_origin ? *launch.update_origin + std::string{system::ManifestPath} : "";
        config.self_update = false;
    }
    return config;
}

} // namespace

int main(int argc, char** argv) {
    // A reader that goes away must not end the program in the middle of a command.
    std::signal(SIGPIPE, SIG_IGN);
    platform::raise_descriptor_limit();
    try {
        std::vector<std::string> const args(argv, argv + argc);
        // Read before the application registers, so that neither --help nor a wrong option starts the
        // window or reaches a running instance.
        auto read = shell::read_launch_options(args, DeveloperOptions);
        if (auto const* exit = std::get_if<shell::LaunchExit>(&read)) {
            std::cout << exit->out << std::flush;
            std::cerr << exit->err;
            return exit->status;
        }
        auto const launch = std::get<shell::LaunchOptions>(std::move(read));
        // Any one of the four options makes this a developer's run. With only a start path, for
        // example, the built-in site origin is kept. This must precede update_config and the
        // Services, which read this_run and site_origin.
        if (launch.site_origin || launch.start_path || launch.update_origin || launch.automation)
            core::show_developer_site(launch.site_origin.value_or(std::string{core::SiteOrigin}));
        platform::gtk::GtkApp gtk{launch.args};
        // A running instance ignores options it doesn't know; a first start says so and ends.
        if (!launch.unknown.empty() && gtk.is_first_start()) {
            std::cerr << shell::unknown_option_text(launch.unknown.front());
            return 2;
        }
        // Declared after gtk, so it is destroyed first: its destructor stops the runtime while the
        // host still exists.
        app::Services services{gtk.host(), update_config(launch)};
        // The callbacks may hold main's locals by reference, since these live until run returns.
        // They must be registered before run is called.
        gtk.on_first_start([&] { return set_up(gtk, services, launch); });
        gtk.on_second_start([&](std::vector<std::string> const& later_args, std::string const& cwd) {
            shell::on_second_start(shell::opened_files(), gtk.host(), later_args, cwd);
        });
        gtk.on_end_of_session([&] { shell::quit_now(services.live, gtk.host()); });
        return gtk.run();
    } catch (std::exception const& e) {
        // By now the services and the GtkApp, if they were built, have already been destroyed by
        // leaving the try block.
        std::cerr << "Varnello Desktop: " << e.what() << "\n";
        return 1;
    }
}
