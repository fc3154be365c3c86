#pragma once

#include "core/answer.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "shell/capability.hpp"
#include "shell/commands.hpp"
#include "shell/context.hpp"

#include <functional>
#include <string>

namespace varnello::shell {

using Reply = std::function<void(core::Result<core::Answer>)>;

// Runs page calls: permission, name, arguments, then the body. Called on the main thread. The reply
// comes exactly once: inside the call for loop commands and for failures of the surface itself, from
// a task thread when a task command ends.
class Dispatcher {
public:
    Dispatcher(Context& context, Capability capability,
               std::span<CommandBinding const> bindings = command_bindings());

    void dispatch(Caller const& caller, std::string const& name, core::Json args, Reply reply);
    // The permission step alone, for backends that can refuse a call before reading its arguments.
    core::Result<void> admit(Caller const& caller, std::string const& name) const;

private:
    Context& context_;
    Capability capability_;
    std::span<CommandBinding const> bindings_;
};

} // namespace varnello::shell
