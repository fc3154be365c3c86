/*
 * Turns a PartsNote into JSON text and back, and keeps it in the sidecar file. Reading is strict:
 * a wrong type, a missing member, a repeated key or too large an index voids the whole note, and
 * read_parts_note gives the same empty answer when the file can't be read. tidy_done is a separate
 * step, because the parser keeps `done` as it was stored and doesn't know the number of pieces.
 */
#include "transfer/parts_note.hpp"

#include "core/json.hpp"
#include "core/safe_write.hpp"

#include <algorithm>
#include <limits>
#include <set>

namespace varnello::transfer {

namespace {

// Far beyond any real note (a 1 TB file has 16,000 pieces), small enough to read at once.
constexpr std::size_t MaxSidecarBytes = 4 * 1024 * 1024;

std::optional<std::uint64_t> as_u64(core::Json const& value) {
    // nlohmann parses a plain non-negative integer as unsigned, so -1, 3.0 and "3" are refused
    // here.
    if (!value.is_number_unsigned())
        return std::nullopt;
    return value.get<std::uint64_t>();
}

std::optional<PartsNote> from_values(core::Json const& size, core::Json const& piece, core::Json const& done,
                                     core::Json const& key, core::Json const& id) {
    PartsNote note;
    auto const s = as_u64(size);
    auto const p = as_u64(piece);
    auto const i = as_u64(id);
    if (!s || !p || !i || !key.is_string() || !done.is_array())
        return std::nullopt;
    note.size = *s;
    note.piece = *p;
    note.id = *i;
    note.key = key.get<std::string>();
    note.done.reserve(done.size());
    for (auto const& index : done) {
        auto const value = as_u64(index);
        // Cut to 32 bits, 4294967296 would become 0 and list piece 0 as done.
        if (!value || *value > std::numeric_limits<std::uint32_t>::max())
            return std::nullopt;
        note.done.push_back(static_cast<std::uint32_t>(*value));
    }
    return note;
}

// nlohmann keeps the last of repeated keys; a repeat makes the note ambiguous, so look for one.
bool has_repeated_top_level_key(std::string_view text) {
    std::set<std::string> seen;
    bool repeated = false;
    auto const callback = [&](int depth, core::Json::parse_event_t event, core::Json& parsed) {
        // Top-level keys arrive at depth 1, so repeats inside nested values don't count. insert
        // gives false in .second for a key already seen.
        if (event == core::Json::parse_event_t::key && depth == 1 &&
            !seen.insert(parsed.get<std::string>()).second)
            repeated = true;
        return true;
    };
    // With false as the last argument, bad text gives a discarded value instead of an exception.
    core::Json const ignored = core::Json::parse(text, callback, false);
    return repeated;
}

} // namespace

std::string parts_note_text(PartsNote const& note) {
    core::OrderedJson json;
    json["size"] = note.size;
    json["piece"] = note.piece;
    json["done"] = note.done;
    json["key"] = note.key;
    json["id"] = note.id;
    // Left out when empty; parse_parts_note accepts a note without it.
    if (!note.validator.empty())
        json["validator"] = note.validator;
    return core::to_text(json);
}

std::optional<PartsNote> parse_parts_note(std::string_view text) {
    auto const json = core::parse_json(text);
    if (!json)
        return std::nullopt;
    // An array holds the five required values by position and has no place for a validator.
    // parts_note_text writes only the object form.
    if (json->is_array()) {
        if (json->size() != 5)
            return std::nullopt;
        return from_values((*json)[0], (*json)[1], (*json)[2], (*json)[3], (*json)[4]);
    }
    if (!json->is_object() || has_repeated_top_level_key(text))
        return std::nullopt;
    // Checked first because at() throws on a missing member.
    for (char const* member : {"size", "piece", "done", "key", "id"})
        if (!json->contains(member))
            return std::nullopt;
    auto note =
        from_values(json->at("size"), json->at("piece"), json->at("done"), json->at("key"), json->at("id"));
    if (note && json->contains("validator")) {
        auto const& validator = json->at("validator");
        if (!validator.is_string())
            return std::nullopt;
        note->validator = validator.get<std::string>();
    }
    return note;
}

void tidy_done(PartsNote& note, std::uint64_t count) {
    std::erase_if(note.done, [count](std::uint32_t index) { return index >= count; });
    // unique drops only neighbouring repeats, so the sort has to come before it. With a count of
    // 4, {3, 1, 9, 3} becomes {3, 1, 3}, then {1, 3, 3}, then {1, 3}.
    std::ranges::sort(note.done);
    auto const repeats = std::ranges::unique(note.done);
    note.done.erase(repeats.begin(), repeats.end());
}

std::optional<PartsNote> read_parts_note(std::filesystem::path const& sidecar) {
    auto const text = core::read_small_file(sidecar, MaxSidecarBytes);
    if (!text)
        return std::nullopt;
    return parse_parts_note(*text);
}

bool save_parts_note(PartsNote const& note, std::filesystem::path const& sidecar,
                     std::filesystem::path const& temporary) {
    if (core::write_file_safely(sidecar, parts_note_text(note), temporary))
        return true;
    std::error_code ignored;
    // The non-throwing form: the answer is false whether or not a temporary file was there to
    // remove.
    std::filesystem::remove(temporary, ignored);
    return false;
}

} // namespace varnello::transfer
