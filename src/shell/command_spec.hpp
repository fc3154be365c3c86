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
    std::string_view declared = {}; // a narrower TypeScript type than the JSON type, when there is one
};

// One way a command fails: a stable code the site's kit gives the page, and the text the wire carries,
// with "{...}" standing for a part that varies (a path, a number, the system's words).
struct FailSpec {
    std::string_view code;
    std::string_view text;
};

// Where the body runs: on the main thread inside the call, or as a task on the async runtime.
enum class Runs { Loop, Task };

// The answer, the payloads and the shared records are TypeScript type expressions: the site's kit
// declares them from this table (varnello-types), so a change here reaches the page's types.
struct CommandSpec {
    std::string_view name;
    std::span<ArgSpec const> args;
    Runs runs;
    std::string_view answer;         // "ArrayBuffer" for a raw byte answer, "never" for one that always fails
    std::string_view doc;            // what it does, for the page's developers
    std::span<FailSpec const> fails; // its failures besides the argument error, the first match wins
    bool stops_by_key = false;       // `key` names a transfer that vn_abort stops
};

struct EventSpec {
    std::string_view name;
    std::string_view payload;
    std::string_view doc; // when it is sent
};

// A named record that answers and payloads refer to.
struct TypeSpec {
    std::string_view name;
    std::string_view type;
    std::string_view doc;
};

// A settings key with a meaning to the native side (every other key is the page's own).
struct SettingSpec {
    std::string_view key;
    std::string_view type;
    std::string_view doc;
};

// Every command of the surface, in name order.
std::span<CommandSpec const> command_specs();
CommandSpec const* find_command_spec(std::string_view name);
// Every event the native side sends the page, in name order.
std::span<EventSpec const> event_specs();
std::span<TypeSpec const> type_specs();
std::span<SettingSpec const> setting_specs();

// Codes every command can fail with: the argument error, and a text no entry of its own matches.
inline constexpr std::string_view InvalidArgsCode = "invalid_args";
inline constexpr std::string_view OtherFailureCode = "failed";
// Whether a failure text matches an entry's text, its "{...}" parts matching any run of characters.
bool fail_text_matches(std::string_view pattern, std::string_view text);

// "vn_busy" → "allow-vn-busy" / "deny-vn-busy".
std::string allow_identifier(std::string_view command);
std::string deny_identifier(std::string_view command);

} // namespace varnello::shell
