#pragma once

#include "core/answer.hpp"
#include "core/error.hpp"
#include "core/guarded.hpp"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace varnello::platform {
class Host;
}

namespace varnello::shell {

// Paths handed to the program on a command line, made absolute, kept until the page takes them.
using OpenedFiles = core::Guarded<std::vector<std::string>>;

// The queue of this process.
OpenedFiles& opened_files();

// The arguments after the program path that name existing regular files (links followed), in their
// order, as absolute paths: a relative one is taken inside `cwd`, the working folder of the start that
// gave it (dropped when that is not known). Options ("-…"), folders, missing paths and empty
// arguments are dropped.
std::vector<std::string> launch_files(std::span<std::string const> args, std::string_view cwd);

// Queues the files among this process's own arguments, relative ones inside its working folder. No
// event: the page has not loaded yet.
void queue_launch_files(OpenedFiles& queue, std::span<std::string const> args);

// A later start of the program, made in the folder `cwd`, handed its argument list (program path
// first) to this one: a lone deep link opens its page; files are queued, the window comes forward and
// the page hears of them; a start with neither brings the window forward.
void on_second_start(OpenedFiles& queue, platform::Host& host, std::span<std::string const> args,
                     std::string_view cwd);

// Takes everything queued and leaves the queue empty.
core::Result<core::Answer> vn_take_opened(OpenedFiles& queue);

} // namespace varnello::shell
