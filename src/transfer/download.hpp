#pragma once

#include "core/answer.hpp"
#include "core/error.hpp"
#include "transfer/download_state.hpp"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace varnello::core {
struct Live;
class Runtime;
} // namespace varnello::core

namespace varnello::transfer {

struct GetArgs {
    std::string key;
    std::string url;
    std::string rel;
    std::uint64_t size = 0;
    std::optional<std::uint64_t> conns; // absent: 8; 0 counts as 1, above 16 as 16
};

// Brings one file from storage into the download root over several connections, into a partial file
// beside the target whose finished pieces a sidecar records; a later call with the same key, name
// and size fetches only what is missing. Answers {bytes, ms, path, pieces}.
//
// A size of 0 makes an empty file at once, with no request and no pieces ("pieces": 0).
asio::awaitable<core::Result<core::Answer>> vn_get(core::Live& live, core::Runtime& runtime,
                                                   std::filesystem::path app_data, GetArgs args,
                                                   GetTuning tuning = {});

} // namespace varnello::transfer
