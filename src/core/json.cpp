/*
 * Writes JSON values as text and parses text under a nesting limit. parse_json and
 * json_parse_problem both run parse_bounded, which lets the library's event reader drive a
 * BoundedBuilder; one keeps the value, the other the reason for refusal, so the two can't disagree
 * on what is malformed. json_depth_within applies a limit to a value that is already built.
 */
#include "core/json.hpp"

#include <vector>

namespace varnello::core {

namespace {

template<typename J>
std::string dump_compact(J const& value) {
    return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

// The library's tree builder with a depth limit and a problem text in place of exceptions.
class BoundedBuilder {
public:
    explicit BoundedBuilder(Json& root) : dom_{root, false} {}

    std::string const& problem() const { return problem_; }

    bool null() { return dom_.null(); }
    bool boolean(bool value) { return dom_.boolean(value); }
    bool number_integer(Json::number_integer_t value) { return dom_.number_integer(value); }
    bool number_unsigned(Json::number_unsigned_t value) { return dom_.number_unsigned(value); }
    bool number_float(Json::number_float_t value, Json::string_t const& text) {
        return dom_.number_float(value, text);
    }
    bool string(Json::string_t& value) { return dom_.string(value); }
    bool binary(Json::binary_t& value) { return dom_.binary(value); }
    bool key(Json::string_t& value) { return dom_.key(value); }
    bool start_object(std::size_t size) { return enter() && dom_.start_object(size); }
    bool end_object() {
        // Each end event matches a start that passed enter(), so the unsigned depth can't drop
        // below zero.
        --depth_;
        return dom_.end_object();
    }
    bool start_array(std::size_t size) { return enter() && dom_.start_array(size); }
    bool end_array() {
        --depth_;
        return dom_.end_array();
    }
    template<typename Exception>
    bool parse_error(std::size_t, std::string const&, Exception const& error) {
        // The library prefixes its messages with "[json.exception.parse_error.101] ".
        std::string_view what = error.what();
        // Without the "] " separator the whole message is kept.
        if (auto pos = what.find("] "); pos != std::string_view::npos)
            what.remove_prefix(pos + 2);
        problem_ = what;
        return false;
    }

private:
    bool enter() {
        // Counted before the tree grows: level 512 passes, level 513 returns false, which stops
        // the reader. No parse_error event follows such a stop, so the reason is set here.
        if (++depth_ <= MaxJsonDepth)
            return true;
        problem_ = "nesting deeper than " + std::to_string(MaxJsonDepth) + " levels";
        return false;
    }

    nlohmann::detail::json_sax_dom_parser<Json> dom_;
    std::size_t depth_ = 0;
    std::string problem_;
};

// Parses `text`, leaving the reason in `problem` on failure.
std::optional<Json> parse_bounded(std::string_view text, std::string& problem) noexcept {
    try {
        // The reader takes a NUL byte for the end of the input and would ignore what follows it;
        // a NUL is never valid JSON text.
        if (auto nul = text.find('\0'); nul != std::string_view::npos) {
            problem = "NUL byte at position " + std::to_string(nul + 1);
            return std::nullopt;
        }
        Json value;
        BoundedBuilder builder{value};
        // The final true makes the reader refuse text after the value, as in "1 2".
        if (!Json::sax_parse(text, &builder, Json::input_format_t::json, true) ||
            !builder.problem().empty()) {
            problem = builder.problem().empty() ? "malformed JSON" : builder.problem();
            return std::nullopt;
        }
        return value;
    } catch (std::exception const& e) { // out of memory
        problem = e.what();
        return std::nullopt;
    }
}

} // namespace

std::string to_text(Json const& value) {
    return dump_compact(value);
}

std::string to_text(OrderedJson const& value) {
    return dump_compact(value);
}

std::optional<Json> parse_json(std::string_view text) noexcept {
    std::string problem;
    return parse_bounded(text, problem);
}

std::string json_parse_problem(std::string_view text) noexcept {
    std::string problem;
    static_cast<void>(parse_bounded(text, problem));
    return problem;
}

bool json_depth_within(Json const& value, std::size_t limit) noexcept {
    try {
        // An explicit stack replaces recursion. Each entry pairs a node with the number of arrays
        // and objects around it; the pointers stay valid because the value isn't changed during
        // the walk.
        std::vector<std::pair<Json const*, std::size_t>> pending{{&value, 0}};
        while (!pending.empty()) {
            auto const [node, depth] = pending.back();
            pending.pop_back();
            if (!node->is_structured())
                continue;
            // Scalars never count, so limit 0 accepts only a bare scalar. For [[1]] with limit 1
            // the outer array needs 1 and passes, the inner needs 2 and fails.
            if (depth + 1 > limit)
                return false;
            for (auto const& child : *node)
                pending.emplace_back(&child, depth + 1);
        }
        return true;
    } catch (std::exception const&) { // out of memory
        // An unfinished walk proves nothing, so it counts as too deep.
        return false;
    }
}

} // namespace varnello::core
