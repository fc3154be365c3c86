#include "shell/opened_files.hpp"

#include "core/json.hpp"
#include "platform/host.hpp"
#include "shell/deep_link.hpp"

#include <sys/stat.h>

namespace varnello::shell {

OpenedFiles& opened_files() {
    static OpenedFiles queue;
    return queue;
}

std::vector<std::string> launch_files(std::span<std::string const> args) {
    std::vector<std::string> files;
    for (std::string const& arg : args.empty() ? args : args.subspan(1)) {
        if (arg.empty() || arg.front() == '-')
            continue;
        struct stat info {};
        if (::stat(arg.c_str(), &info) == 0 && S_ISREG(info.st_mode))
            files.push_back(arg);
    }
    return files;
}

void queue_launch_files(OpenedFiles& queue, std::span<std::string const> args) {
    auto files = launch_files(args);
    if (files.empty())
        return;
    queue.with([&](std::vector<std::string>& paths) {
        paths.insert(paths.end(), std::make_move_iterator(files.begin()),
                     std::make_move_iterator(files.end()));
    });
}

void on_second_start(OpenedFiles& queue, platform::Host& host, std::span<std::string const> args) {
    if (auto const links = deep_links_in(args); !links.empty())
        open_deep_link(host, links);

    auto files = launch_files(args);
    if (files.empty())
        return;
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
