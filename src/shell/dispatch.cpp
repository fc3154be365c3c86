/*
 * Takes a page's call through permission, lookup and argument checks to the command's body, and
 * turns the outcome into a reply. Loop bodies run inside dispatch, while task bodies are wrapped
 * in run_task and spawned on the runtime. Exceptions from both kinds end in error_from_exception,
 * so a body that throws is still answered.
 */
#include "shell/dispatch.hpp"

#include "core/runtime.hpp"
#include "shell/arg_check.hpp"
#include "shell/command_spec.hpp"

#include <asio/error.hpp>

#include <system_error>

namespace varnello::shell {

namespace {

// The one place where exceptions from command bodies become failure texts.
core::Error error_from_exception(std::exception_ptr const& exception) noexcept {
    try {
        // Rethrowing lets the handlers sort by type. system_error must come before std::exception,
        // its base, or an aborted operation would read as a plain failure instead of a
        // cancellation.
        std::rethrow_exception(exception);
    } catch (std::system_error const& e) {
        if (e.code() == asio::error::operation_aborted)
            return core::Error::cancelled();
        return core::Error::failed(e.what());
    } catch (std::exception const& e) {
        return core::Error::failed(e.what());
    } catch (...) {
        return core::Error::failed("unexpected failure");
    }
}

core::Unexpected failure(std::string text) {
    return core::Unexpected(core::Error::failed(std::move(text)));
}

// The parameters are taken by value so that they live in the coroutine's frame: dispatch may have
// returned long before the body ends.
asio::awaitable<void> run_task(TaskBody body, Call call, Reply reply) {
    core::Result<core::Answer> result = core::Answer::null();
    try {
        result = co_await body(std::move(call));
    } catch (...) {
        result = core::Unexpected(error_from_exception(std::current_exception()));
    }
    // The reply stands outside the try block, so an exception thrown by it cannot lead to a second
    // reply.
    reply(std::move(result));
}

} // namespace

Dispatcher::Dispatcher(Context& context, Capability capability, std::span<CommandBinding const> bindings)
    : context_{context}, capability_{std::move(capability)}, bindings_{bindings} {}

core::Result<void> Dispatcher::admit(Caller const& caller, std::string const& name) const {
    // An unknown name passes for a covered caller, so that dispatch can answer "not found"; any
    // other caller gets the same refusal whether or not the command exists.
    bool const known = find_command_spec(name) != nullptr;
    if (!capability_.covers(caller) || (known && !capability_.grants(allow_identifier(name))))
        return failure("Command " + name + " not allowed by ACL");
    return {};
}

void Dispatcher::dispatch(Caller const& caller, std::string const& name, core::Json args, Reply reply) {
    if (auto admitted = admit(caller, name); !admitted)
        return reply(core::Unexpected(std::move(admitted).error()));
    CommandSpec const* spec = find_command_spec(name);

    CommandBinding const* binding = find_command_binding(bindings_, name);
    if (spec == nullptr || binding == nullptr)
        return reply(failure("Command " + name + " not found"));

    // Null stands for a call without arguments; as an empty object it goes through the same checks
    // as the rest.
    if (args.is_null())
        args = core::Json::object();
    // Bodies copy and write their arguments recursively; refuse depth no real call has.
    if (!core::json_depth_within(args, core::MaxJsonDepth))
        return reply(core::Unexpected(core::Error::argument("invalid args for command `" + name +
                                                            "`: nesting deeper than " +
                                                            std::to_string(core::MaxJsonDepth) + " levels")));
    if (auto checked = check_args(*spec, args); !checked)
        return reply(core::Unexpected(std::move(checked).error()));

    Call call{context_, std::move(args)};
    if (auto const* loop = std::get_if<LoopBody>(&binding->body)) {
        core::Result<core::Answer> result = core::Answer::null();
        try {
            result = (*loop)(call);
        } catch (...) {
            result = core::Unexpected(error_from_exception(std::current_exception()));
        }
        return reply(std::move(result));
    }
    context_.runtime.spawn(run_task(std::get<TaskBody>(binding->body), std::move(call), std::move(reply)));
}

} // namespace varnello::shell
