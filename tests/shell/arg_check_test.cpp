/*
 * Checks how JSON arguments are judged against the types in the command table and how each misfit
 * is worded. The lower level is type_problem, which looks at one value and gives either nothing or
 * a description. Above it, check_args walks a command's arguments, takes the first misfit and puts
 * the argument and command names in front of the description. The expected texts are compared
 * whole, so a change of wording in either layer shows up here.
 */
#include "shell/arg_check.hpp"

#include <gtest/gtest.h>

namespace varnello::shell {
namespace {

using core::Json;

// A type problem for one value, or "" when the value fits.
std::string problem(ArgType type, std::string_view json) {
    // The parse result is dereferenced unchecked, so the text passed in has to be valid JSON.
    return type_problem(type, *core::parse_json(json)).value_or("");
}

TEST(ArgCheck, DescribesTypeProblems) {
    struct Case {
        ArgType type;
        std::string_view value;
        std::string_view expected;
    };
    // A number of the right kind but out of range reads "invalid value", while another kind of
    // value reads "invalid type". Being whole isn't enough for U64: 1.0 is refused because it was
    // written as floating point. 18446744073709551615 is the largest u64; one more fits no 64-bit
    // integer, so the parser stores a double and the message shows 1.8446744073709552e+19.
    // Containers report their first bad element, as with the 5 in ["a",5]. A LocateWants entry is
    // either an object, where extra members are ignored, or an array of exactly path, name and
    // size.
    Case const cases[] = {
        {ArgType::Boolean, R"("yes")", R"(invalid type: string "yes", expected a boolean)"},
        {ArgType::Boolean, "true", ""},
        {ArgType::String, "null", "invalid type: null, expected a string"},
        {ArgType::String, "[1]", "invalid type: sequence, expected a string"},
        {ArgType::String, "{}", "invalid type: map, expected a string"},
        {ArgType::String, "false", "invalid type: boolean `false`, expected a string"},
        {ArgType::U64, "18446744073709551615", ""},
        {ArgType::U64, "0", ""},
        {ArgType::U64, "-1", "invalid value: integer `-1`, expected u64"},
        {ArgType::U64, "1.5", "invalid type: floating point `1.5`, expected u64"},
        {ArgType::U64, "1.0", "invalid type: floating point `1.0`, expected u64"},
        {ArgType::U64, "18446744073709551616",
         "invalid type: floating point `1.8446744073709552e+19`, expected u64"},
        {ArgType::U64, R"("5")", R"(invalid type: string "5", expected u64)"},
        {ArgType::U32, "4294967295", ""},
        {ArgType::U32, "4294967296", "invalid value: integer `4294967296`, expected u32"},
        {ArgType::Number, "3", ""},
        {ArgType::Number, "-0.25", ""},
        {ArgType::Number, R"("1.2")", R"(invalid type: string "1.2", expected f64)"},
        {ArgType::Any, "null", ""},
        {ArgType::StringArray, R"(["a","b"])", ""},
        {ArgType::StringArray, R"(["a",5])", "invalid type: integer `5`, expected a string"},
        {ArgType::StringArray, R"("a")", R"(invalid type: string "a", expected a sequence)"},
        {ArgType::StringMap, R"({"a":"b"})", ""},
        {ArgType::StringMap, R"({"a":1})", "invalid type: integer `1`, expected a string"},
        {ArgType::BoolMap, R"({"x":true})", ""},
        {ArgType::BoolMap, R"({"x":"on"})", R"(invalid type: string "on", expected a boolean)"},
        {ArgType::BoolMap, "[]", "invalid type: sequence, expected a map"},
        {ArgType::LocateWants, R"([{"path":"/a","name":"a","size":1,"extra":0},["/b","b",2]])", ""},
        {ArgType::LocateWants, R"([{"path":"/a","size":1}])", "missing field `name`"},
        {ArgType::LocateWants, R"([["/b","b"]])", "invalid length 2, expected an array of 3 elements"},
        {ArgType::LocateWants, R"([{"path":"/a","name":"a","size":-3}])",
         "invalid value: integer `-3`, expected u64"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(problem(c.type, c.value), c.expected);
    }
}

TEST(ArgCheck, IntegersAreJudgedByValueNotStorage) {
    // Integers built in C++ are stored signed even when positive; "-0" from text is a signed zero.
    EXPECT_EQ(type_problem(ArgType::U64, Json(5)), std::nullopt);
    EXPECT_EQ(type_problem(ArgType::U64, Json(std::int64_t{0})), std::nullopt);
    // 4294967295 is 2^32 - 1, the largest u32, so the next integer up is the first one refused.
    // Both are held as signed 64-bit values here.
    EXPECT_EQ(type_problem(ArgType::U32, Json(std::int64_t{4294967295})), std::nullopt);
    EXPECT_EQ(type_problem(ArgType::U32, Json(std::int64_t{4294967296})),
              "invalid value: integer `4294967296`, expected u32");
    EXPECT_EQ(type_problem(ArgType::U64, Json(-7)), "invalid value: integer `-7`, expected u64");
    EXPECT_EQ(problem(ArgType::U64, "-0"), "");
    // The same rule has to hold through check_args: this depth is a signed 5 because the object is
    // built in C++ and not parsed.
    EXPECT_TRUE(check_args(*find_command_spec("vn_stat"), Json{{"paths", Json::array()}, {"depth", 5}}));
}

TEST(ArgCheck, ChecksArgumentsInTableOrderAndNamesTheFirstProblem) {
    CommandSpec const& busy = *find_command_spec("vn_busy");
    struct Case {
        std::string_view args;
        std::string_view error;
    };
    // An empty error means the arguments pass. {} lacks both arguments, yet only `on` is named,
    // because it comes before `title` in the table and checking stops there. Names match by exact
    // case, so "On" is just another unknown member, ignored like "extra". `on` is required, which
    // makes null a type problem and not an absence.
    Case const cases[] = {
        {R"({"on":true,"title":"Uploading"})", ""},
        {R"({"on":"yes","title":"x"})",
         R"(invalid args `on` for command `vn_busy`: invalid type: string "yes", expected a boolean)"},
        {R"({"on":false})", "invalid args `title` for command `vn_busy`: missing field `title`"},
        {R"({})", "invalid args `on` for command `vn_busy`: missing field `on`"},
        {R"({"on":null,"title":"x"})",
         "invalid args `on` for command `vn_busy`: invalid type: null, expected a boolean"},
        {R"({"On":true,"on":true,"title":"x","extra":[1]})", ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.args);
        auto checked = check_args(busy, *core::parse_json(c.args));
        EXPECT_EQ(checked ? "" : checked.error().text(), c.error);
    }
}

TEST(ArgCheck, OptionalArgumentsTreatNullAsAbsent) {
    CommandSpec const& stat = *find_command_spec("vn_stat");
    // A null depth passes just as a missing one does. Being optional excuses only absence: the -1
    // below is still held to u64.
    EXPECT_TRUE(check_args(stat, *core::parse_json(R"({"paths":[],"depth":null})")));
    EXPECT_TRUE(check_args(stat, *core::parse_json(R"({"paths":[]})")));
    EXPECT_EQ(check_args(stat, *core::parse_json(R"({"paths":[],"depth":-1})")).error().text(),
              "invalid args `depth` for command `vn_stat`: invalid value: integer `-1`, expected u64");
    // A required argument of any type still has to be there, though null is a value.
    CommandSpec const& project_set = *find_command_spec("vn_project_set");
    EXPECT_TRUE(check_args(project_set, *core::parse_json(R"({"id":"p","value":null})")));
    EXPECT_EQ(check_args(project_set, *core::parse_json(R"({"id":"p"})")).error().text(),
              "invalid args `value` for command `vn_project_set`: missing field `value`");
}

} // namespace
} // namespace varnello::shell
