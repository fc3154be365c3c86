#pragma once

#include "core/error.hpp"
#include "core/json.hpp"
#include "shell/command_spec.hpp"

namespace varnello::shell {

// Checks the arguments object against the command's list, in list order, and fails on the first
// missing or mistyped argument with "invalid args `key` for command `name`: <problem>". Unknown keys
// are ignored; for an optional argument, null counts as absent.
core::Result<void> check_args(CommandSpec const& spec, core::Json const& args);

// The problem with one value, or nothing when it has the type: "invalid type: string \"yes\",
// expected a boolean".
std::optional<std::string> type_problem(ArgType type, core::Json const& value);

} // namespace varnello::shell
