#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace varnello::core {

// Objects built as maps: keys come out in ascending order of their UTF-8 bytes at every level
// (std::string compares as unsigned bytes).
using Json = nlohmann::json;
// Records whose members have a fixed order.
using OrderedJson = nlohmann::ordered_json;

// Compact text; invalid UTF-8 inside strings becomes U+FFFD instead of failing.
std::string to_text(Json const& value);
std::string to_text(OrderedJson const& value);

// Parses one JSON text; duplicate keys keep the last value. Nothing on malformed input.
std::optional<Json> parse_json(std::string_view text) noexcept;

// Short description of a parse failure, for error replies.
std::string json_parse_problem(std::string_view text);

} // namespace varnello::core
