#pragma once

#include <span>
#include <string>
#include <string_view>

namespace varnello::shell {

// JSON types of command arguments.
enum class ArgType {
    String,
    Boolean,
    U64,    // integer within the unsigned 64-bit range
    U32,    // integer within the unsigned 32-bit range
    Number, // any JSON number, read as a double
    Any,
    StringArray, // array of strings
    StringMap,   // object of string → string
    BoolMap,     // object of string → boolean
    LocateWants, // array of wanted files: {path, name, size} or [path, name, size]
};

enum class Presence { Required, Optional };

struct ArgSpec {
    std::string_view key;
    ArgType type;
    Presence presence = Presence::Required;
};

// Where the body runs: on the main thread inside the call, or as a task on the async runtime.
enum class Runs { Loop, Task };

struct CommandSpec {
    std::string_view name;
    std::span<ArgSpec const> args;
    Runs runs;
};

// Every command of the surface, in name order.
std::span<CommandSpec const> command_specs();
CommandSpec const* find_command_spec(std::string_view name);

// "vn_busy" → "allow-vn-busy" / "deny-vn-busy".
std::string allow_identifier(std::string_view command);
std::string deny_identifier(std::string_view command);

} // namespace varnello::shell
