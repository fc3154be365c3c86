#pragma once

#include "core/answer.hpp"
#include "core/error.hpp"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace varnello::core {
class Runtime;
}

namespace varnello::platform {
class Host;
}

namespace varnello::files {

// What the page asks vn_save to put on disk.
struct SaveRequest {
    std::string name = {}; // suggested file name; empty asks what this build can save
    std::optional<std::string> text = {};
    std::optional<std::string> data_b64 = {};
    std::optional<std::string> project = {}; // with clip, names a clip of a saved project
    std::optional<std::uint64_t> clip = {};
    bool has_in = false; // in and out points of a part of the clip
    bool has_out = false;
};

// Checks everything it can, asks the user where to save through the Save dialog, then writes the
// bytes, the text or a copy of the clip there.
asio::awaitable<core::Result<core::Answer>> vn_save(core::Runtime& runtime, platform::Host& host,
                                                    std::filesystem::path app_data, SaveRequest request);

} // namespace varnello::files
