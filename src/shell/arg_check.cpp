/*
 * Checks a call's JSON arguments against the command's argument list and words the first problem
 * found. check_args walks the list, settles missing and null values itself and leaves the rest to
 * type_problem, which picks a check by ArgType; the checks for arrays, maps and wanted files call
 * type_problem again for the values inside. In all of them an empty optional means the value is
 * fine and a string is the problem's text, which check_args wraps with the argument's key and the
 * command's name.
 */
#include "shell/arg_check.hpp"

#include <array>
#include <cstdint>
#include <limits>

namespace varnello::shell {

namespace {

// Goes through JSON text so that quotes and control characters inside the string come out escaped.
std::string quoted(std::string const& text) {
    return core::to_text(core::Json(text));
}

// How a value shows up in a problem text.
std::string unexpected(core::Json const& value) {
    // Scalars are shown with their value, as in "integer `-5`"; arrays and maps only by kind, so
    // their contents never fill the message.
    switch (value.type()) {
    case core::Json::value_t::null:
        return "null";
    case core::Json::value_t::boolean:
        return std::string{"boolean `"} + (value.get<bool>() ? "true" : "false") + "`";
    case core::Json::value_t::number_integer:
    case core::Json::value_t::number_unsigned:
        return "integer `" + value.dump() + "`";
    case core::Json::value_t::number_float:
        return "floating point `" + value.dump() + "`";
    case core::Json::value_t::string:
        return "string " + quoted(value.get_ref<std::string const&>());
    case core::Json::value_t::array:
        return "sequence";
    default:
        return "map";
    }
}

std::string invalid_type(core::Json const& value, std::string_view expected) {
    return "invalid type: " + unexpected(value) + ", expected " + std::string{expected};
}

std::optional<std::string> unsigned_problem(core::Json const& value, std::uint64_t max,
                                            std::string_view name) {
    // True for signed and unsigned storage alike. 5.0 is stored as a float, so it stops here with
    // "invalid type: floating point `5.0`, expected u64".
    if (!value.is_number_integer())
        return invalid_type(value, name);
    // Test the value, not how it is stored: values built in C++ are signed even when positive,
    // and "-0" reads as a signed zero.
    bool const fits =
        value.is_number_unsigned()
            ? value.get<std::uint64_t>() <= max
            : value.get<std::int64_t>() >= 0 && static_cast<std::uint64_t>(value.get<std::int64_t>()) <= max;
    if (fits)
        return std::nullopt;
    // The kind is right but the range isn't: 4294967296 for a U32 gives "invalid value: integer
    // `4294967296`, expected u32".
    return "invalid value: " + unexpected(value) + ", expected " + std::string{name};
}

std::optional<std::string> each_element(core::Json const& value, ArgType element) {
    if (!value.is_array())
        return invalid_type(value, "a sequence");
    // An empty array passes. In ["a", 3] the text speaks of the 3 but not of its position.
    for (auto const& item : value)
        if (auto problem = type_problem(element, item))
            return problem;
    return std::nullopt;
}

std::optional<std::string> each_member(core::Json const& value, ArgType member) {
    if (!value.is_object())
        return invalid_type(value, "a map");
    // Iterating a JSON object this way yields the values, not the keys, so the text doesn't say
    // which member was wrong.
    for (auto const& item : value)
        if (auto problem = type_problem(member, item))
            return problem;
    return std::nullopt;
}

// A wanted file: {path, name, size} with other keys ignored, or [path, name, size].
std::optional<std::string> locate_want_problem(core::Json const& want) {
    // The order counts twice: it gives the positions in the array form and decides which problem
    // of the object form is reported first.
    static constexpr std::array<std::pair<std::string_view, ArgType>, 3> Fields{
        {{"path", ArgType::String}, {"name", ArgType::String}, {"size", ArgType::U64}}};
    if (want.is_array()) {
        if (want.size() != Fields.size())
            return "invalid length " + std::to_string(want.size()) + ", expected an array of 3 elements";
        for (std::size_t i = 0; i < Fields.size(); ++i)
            if (auto problem = type_problem(Fields[i].second, want[i]))
                return problem;
        return std::nullopt;
    }
    if (!want.is_object())
        return invalid_type(want, "a map or a sequence");
    for (auto const& [key, type] : Fields) {
        auto const found = want.find(key);
        // A key that is there with null isn't missing; it fails as "invalid type: null, expected a
        // string".
        if (found == want.end())
            return "missing field `" + std::string{key} + "`";
        if (auto problem = type_problem(type, *found))
            return problem;
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> type_problem(ArgType type, core::Json const& value) {
    switch (type) {
    case ArgType::String:
        return value.is_string() ? std::nullopt : std::optional{invalid_type(value, "a string")};
    case ArgType::Boolean:
        return value.is_boolean() ? std::nullopt : std::optional{invalid_type(value, "a boolean")};
    case ArgType::U64:
        return unsigned_problem(value, std::numeric_limits<std::uint64_t>::max(), "u64");
    case ArgType::U32:
        return unsigned_problem(value, std::numeric_limits<std::uint32_t>::max(), "u32");
    case ArgType::Number:
        // Integers pass as well as fractions: 2 and 2.5 are both fine.
        return value.is_number() ? std::nullopt : std::optional{invalid_type(value, "f64")};
    case ArgType::Any:
        return std::nullopt;
    case ArgType::StringArray:
        return each_element(value, ArgType::String);
    case ArgType::StringMap:
        return each_member(value, ArgType::String);
    case ArgType::BoolMap:
        return each_member(value, ArgType::Boolean);
    case ArgType::LocateWants:
        if (!value.is_array())
            return invalid_type(value, "a sequence");
        for (auto const& want : value)
            if (auto problem = locate_want_problem(want))
                return problem;
        return std::nullopt;
    }
    // A type without a case above would pass unchecked, so a new ArgType needs its case in the
    // switch.
    return std::nullopt;
}

core::Result<void> check_args(CommandSpec const& spec, core::Json const& args) {
    for (ArgSpec const& arg : spec.args) {
        // On JSON that isn't an object find gives end(), so every argument then counts as absent.
        auto const found = args.find(arg.key);
        // The end() test must come first, as found can't be read then. Null for a required
        // argument is not absent: it goes to type_problem, which lets it through only for Any.
        bool const absent = found == args.end() || (arg.presence == Presence::Optional && found->is_null());
        std::optional<std::string> problem;
        if (absent) {
            if (arg.presence == Presence::Required)
                problem = "missing field `" + std::string{arg.key} + "`";
        } else {
            problem = type_problem(arg.type, *found);
        }
        // A full text reads "invalid args `url` for command `vn_get`: missing field `url`".
        if (problem)
            return std::unexpected(core::Error::argument("invalid args `" + std::string{arg.key} +
                                                         "` for command `" + std::string{spec.name} +
                                                         "`: " + *problem));
    }
    return {};
}

} // namespace varnello::shell
