#pragma once

#include "core/error.hpp"

#include <optional>
#include <string>
#include <vector>

namespace varnello::platform {

struct ProgramOutput {
    int exit_code = 0;
    std::string out; // everything written to standard output
};

// Runs a program found on PATH with these arguments, without a shell, and waits for it. Standard
// input and error are the null device. Nothing when it cannot start or a signal ends it.
std::optional<ProgramOutput> run_program(std::vector<std::string> const& argv);

// Starts a program found on PATH without a shell and without waiting for it.
core::Result<void> start_program(std::vector<std::string> const& argv);

} // namespace varnello::platform
