#pragma once

#include <istream>
#include <span>

namespace varnello::platform::headless {

// Runs the whole command surface over JSON lines: one request per input line, answers, events and
// window actions as output lines on `out_fd`. Returns the exit code once input has ended and every
// running command has answered.
int run_driver(std::span<char* const> args, std::istream& in, int out_fd);

} // namespace varnello::platform::headless
