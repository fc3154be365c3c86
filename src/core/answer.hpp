#pragma once

#include "core/json.hpp"

#include <string>

namespace varnello::core {

// What a command answers on success: one JSON text, or raw bytes for the two byte commands.
struct Answer {
    enum class Kind { Json, Bytes };

    Kind kind = Kind::Json;
    std::string body = "null";

    static Answer null() { return {}; }
    static Answer json(Json const& value) { return {Kind::Json, to_text(value)}; }
    static Answer json(OrderedJson const& value) { return {Kind::Json, to_text(value)}; }
    static Answer bytes(std::string raw) { return {Kind::Bytes, std::move(raw)}; }

    bool operator==(Answer const&) const = default;
};

} // namespace varnello::core
