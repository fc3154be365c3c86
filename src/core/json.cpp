#include "core/json.hpp"

namespace varnello::core {

namespace {

template<typename J>
std::string dump_compact(J const& value) {
    return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

} // namespace

std::string to_text(Json const& value) {
    return dump_compact(value);
}

std::string to_text(OrderedJson const& value) {
    return dump_compact(value);
}

std::optional<Json> parse_json(std::string_view text) noexcept {
    Json value = Json::parse(text, nullptr, false);
    if (value.is_discarded())
        return std::nullopt;
    return value;
}

std::string json_parse_problem(std::string_view text) {
    try {
        Json const parsed = Json::parse(text);
        static_cast<void>(parsed);
        return {};
    } catch (Json::parse_error const& e) {
        // nlohmann prefixes its messages with "[json.exception.parse_error.101] parse error at ...".
        std::string_view what = e.what();
        if (auto pos = what.find("] "); pos != std::string_view::npos)
            what.remove_prefix(pos + 2);
        return std::string{what};
    }
}

} // namespace varnello::core
