#pragma once

#include "core/answer.hpp"
#include "core/error.hpp"
#include "shell/context.hpp"

#include <asio/awaitable.hpp>

#include <span>
#include <string_view>
#include <variant>

namespace varnello::shell {

using LoopBody = core::Result<core::Answer> (*)(Call const&);
using TaskBody = asio::awaitable<core::Result<core::Answer>> (*)(Call);

// A command that is built, bound to its body. Commands of the surface that are missing here answer
// "not found".
struct CommandBinding {
    std::string_view name;
    std::variant<LoopBody, TaskBody> body;
};

std::span<CommandBinding const> command_bindings();
CommandBinding const* find_command_binding(std::span<CommandBinding const> bindings, std::string_view name);

} // namespace varnello::shell
