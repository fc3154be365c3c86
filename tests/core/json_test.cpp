/*
 * Pins how JSON text is read and written: parse_json turns text into a value, and to_text turns a
 * value into a string compared byte for byte. Refused text gives a false result instead of an
 * exception, and json_parse_problem is asked separately for the reason.
 */
#include "core/json.hpp"

#include <gtest/gtest.h>

namespace varnello::core {
namespace {

TEST(Json, MapsComeOutSortedByUtf8BytesAtEveryLevel) {
    auto value = parse_json(R"({"é":1,"z":{"b":1,"B":2,"a":[{"y":0,"x":0}]},"Z":0,"a":null})");
    ASSERT_TRUE(value);
    // Upper case before lower case, and multi-byte UTF-8 (0xC3...) after ASCII.
    EXPECT_EQ(to_text(*value), R"({"Z":0,"a":null,"z":{"B":2,"a":[{"x":0,"y":0}],"b":1},"é":1})");
}

TEST(Json, RecordsKeepTheirMemberOrder) {
    // Sorted keys would put body first and status last, so the expected text can only come from
    // insertion order.
    OrderedJson record;
    record["status"] = 200;
    record["etag"] = "e";
    record["md5"] = "m";
    record["body"] = "";
    EXPECT_EQ(to_text(record), R"({"status":200,"etag":"e","md5":"m","body":""})");
}

TEST(Json, InvalidUtf8BecomesReplacementCharacter) {
    // The literal is split because a hex escape takes in all hex digits that follow, and b is one.
    // The stray 0xFF and the 0xC3 cut off by the end each become one EF BF BD.
    Json value = std::string{"a\xff"
                             "b\xc3"};
    EXPECT_EQ(to_text(value), "\"a\xEF\xBF\xBD"
                              "b\xEF\xBF\xBD\"");
    Json valid = "ünï";
    EXPECT_EQ(to_text(valid), "\"ünï\"");
}

TEST(Json, DuplicateKeysKeepTheLastValue) {
    auto value = parse_json(R"({"k":1,"k":2})");
    ASSERT_TRUE(value);
    EXPECT_EQ(to_text(*value), R"({"k":2})");
}

TEST(Json, MalformedTextParsesToNothingAndIsDescribed) {
    for (std::string_view text : {"", "{", "nope", R"({"a":})", "[1,]"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parse_json(text));
        EXPECT_FALSE(json_parse_problem(text).empty());
    }
    EXPECT_EQ(json_parse_problem("{}"), "");
}

TEST(Json, HostileTextIsRefusedWithoutThrowing) {
    // Never closed, so the depth limit has to be reported ahead of the missing end.
    std::string const deep_arrays(100000, '[');
    std::string deep_objects;
    for (int i = 0; i < 60000; ++i)
        deep_objects += R"({"a":)";
    struct Case {
        std::string text;
        std::string_view problem_part;
    };
    // The NUL follows the seven bytes of {"a":1}, so position 8 counts from 1.
    Case const cases[] = {
        {"1e999", "number overflow"},
        {R"({"x":-1e400})", "number overflow"},
        {deep_arrays, "nesting deeper than 512 levels"},
        {deep_objects, "nesting deeper than 512 levels"},
        {std::string{"{\"a\":1}\0garbage", 15}, "NUL byte at position 8"},
        {R"({"a":1} x)", "syntax error"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        EXPECT_FALSE(parse_json(c.text));
        EXPECT_NE(json_parse_problem(c.text).find(c.problem_part), std::string::npos)
            << json_parse_problem(c.text);
    }
}

TEST(Json, NestingUpToTheLimitIsAccepted) {
    // Depth counts containers: a bare number is 0, and one more pair of brackets is refused.
    std::string const at_limit = std::string(MaxJsonDepth, '[') + std::string(MaxJsonDepth, ']');
    auto value = parse_json(at_limit);
    ASSERT_TRUE(value);
    EXPECT_TRUE(json_depth_within(*value, MaxJsonDepth));
    EXPECT_FALSE(json_depth_within(*value, MaxJsonDepth - 1));
    EXPECT_FALSE(parse_json("[" + at_limit + "]"));
    EXPECT_TRUE(json_depth_within(Json(5), 0));
}

} // namespace
} // namespace varnello::core
