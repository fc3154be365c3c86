#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace varnello::core {

// Objects built as maps: keys come out in ascending order of their UTF-8 bytes at every level
// (std::string compares as unsigned bytes).
using Json = nlohmann::json;
// Records whose members have a fixed order.
using OrderedJson = nlohmann::ordered_json;

// Copying, comparing and writing JSON recurse, so text from outside is refused past this depth.
// Real documents stay below a few dozen levels.
inline constexpr std::size_t MaxJsonDepth = 512;

// Compact text; invalid UTF-8 inside strings becomes U+FFFD instead of failing.
std::string to_text(Json const& value);
std::string to_text(OrderedJson const& value);

// Parses one JSON text that must make up the whole input; duplicate keys keep the last value.
// Nothing on malformed input, numbers out of range or nesting deeper than MaxJsonDepth.
std::optional<Json> parse_json(std::string_view text) noexcept;

// Short description of why parse_json refuses the text; empty when it doesn't.
std::string json_parse_problem(std::string_view text) noexcept;

// Whether no array or object lies deeper than `limit` levels. Does not recurse.
bool json_depth_within(Json const& value, std::size_t limit) noexcept;

} // namespace varnello::core
