#include "shell/opened_files.hpp"

#include "core/json.hpp"
#include "net/url.hpp"
#include "platform/host.hpp"
#include "shell/deep_link.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

namespace varnello::shell {

OpenedFiles& opened_files() {
    static OpenedFiles queue;
    return queue;
}

namespace {

// A file link names a file of this machine, as file managers and `gio open` give files to a program
// whose entry takes links; one of another host names nothing here.
std::optional<std::string> file_link_path(std::string const& arg) {
    auto const url = net::parse_url(arg);
    return url ? net::local_file_path(*url) : std::nullopt;
}

// A relative name means the folder the start was made in; without one known, it means nothing.
std::optional<std::string> absolute_in(std::string const& arg, std::string_view cwd) {
    if (arg.size() > 7 && std::string_view{arg}.substr(0, 7) == "file://")
        return file_link_path(arg);
    if (arg.front() == '/')
        return arg;
    if (!cwd.starts_with('/'))
        return std::nullopt;
    return (std::filesystem::path{cwd} / arg).string();
}

} // namespace

std::vector<std::string> launch_files(std::span<std::string const> args, std::string_view cwd) {
    std::vector<std::string> files;
    for (std::string const& arg : args.empty() ? args : args.subspan(1)) {
        if (arg.empty() || arg.front() == '-')
            continue;
        auto const path = absolute_in(arg, cwd);
        struct stat info {};
        if (path && ::stat(path->c_str(), &info) == 0 && S_ISREG(info.st_mode))
            files.push_back(*path);
    }
    return files;
}

void queue_launch_files(OpenedFiles& queue, std::span<std::string const> args) {
    std::error_code failed;
    auto const cwd = std::filesystem::current_path(failed);
    auto files = launch_files(args, failed ? std::string{} : cwd.string());
    if (files.empty())
        return;
    queue.with([&](std::vector<std::string>& paths) {
        paths.insert(paths.end(), std::make_move_iterator(files.begin()),
                     std::make_move_iterator(files.end()));
    });
}

void on_second_start(OpenedFiles& queue, platform::Host& host, std::span<std::string const> args,
                     std::string_view cwd) {
    auto const links = deep_links_in(args);
    if (!links.empty())
        open_deep_link(host, links);

    auto files = launch_files(args, cwd);
    if (files.empty()) {
        // Starting a running program again is how the desktop reopens it: its window comes forward,
        // also when it is minimised or was hidden by a close while busy.
        if (links.empty())
            host.show_main_window();
        return;
    }
    queue.with(
        [&](std::vector<std::string>& paths) { paths.insert(paths.end(), files.begin(), files.end()); });
    host.show_main_window();
    host.emit("vn-open-files", core::to_text(core::Json(std::move(files))));
}

core::Result<core::Answer> vn_take_opened(OpenedFiles& queue) {
    std::vector<std::string> taken;
    queue.with([&](std::vector<std::string>& paths) { taken.swap(paths); });
    return core::Answer::json(core::Json(std::move(taken)));
}

} // namespace varnello::shell
