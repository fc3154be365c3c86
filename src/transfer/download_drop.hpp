#pragma once

#include "core/answer.hpp"
#include "core/error.hpp"

#include <asio/awaitable.hpp>

#include <filesystem>
#include <string>

namespace varnello::core {
struct Live;
class Runtime;
} // namespace varnello::core

namespace varnello::transfer {

// Throws away what a download of `rel` under `key` left behind (its partial file and its note, found
// as vn_get finds them), never a finished file. Answers whether anything was removed. Fails with
// "a transfer under that key is running", "another download is using PARTIAL" or "PARTIAL belongs to
// another download" (a note under another key), and leaves everything in place then.
asio::awaitable<core::Result<core::Answer>> vn_get_drop(core::Live& live, core::Runtime& runtime,
                                                        std::filesystem::path app_data, std::string key,
                                                        std::string rel);

} // namespace varnello::transfer
