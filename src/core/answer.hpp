#pragma once

#include "core/json.hpp"
#include "core/unique_fd.hpp"

#include <cstdint>
#include <memory>
#include <string>

namespace varnello::core {

// A range of an open file whose bytes are not read yet: a large raw answer can then go out while it
// is read, instead of waiting for the whole range in memory.
struct FileBytes {
    UniqueFd fd;
    std::uint64_t offset = 0;
    std::uint64_t count = 0;
    std::string path; // for error texts
};

// What a command answers on success: one JSON text, or raw bytes for the two byte commands. Raw bytes
// are either in `body` or, when `file` is set, still in that file.
struct Answer {
    enum class Kind { Json, Bytes };

    Kind kind = Kind::Json;
    std::string body = "null";
    // Shared: answers are copied on their way to the thread that sends them.
    std::shared_ptr<FileBytes const> file = nullptr;

    static Answer null() { return {}; }
    static Answer json(Json const& value) { return {Kind::Json, to_text(value)}; }
    static Answer json(OrderedJson const& value) { return {Kind::Json, to_text(value)}; }
    static Answer bytes(std::string raw) { return {Kind::Bytes, std::move(raw)}; }
    static Answer file_bytes(std::shared_ptr<FileBytes const> range) {
        return {Kind::Bytes, {}, std::move(range)};
    }

    bool operator==(Answer const&) const = default;
};

} // namespace varnello::core
