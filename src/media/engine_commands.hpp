#pragma once

#include "core/answer.hpp"
#include "core/error.hpp"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <string>

namespace varnello::core {
class Runtime;
}

namespace varnello::media {

// This build has no media engine: these commands keep their argument lists and answer with fixed
// refusals, probes and stop answers. Only the arguments whose values matter are passed in.

using AsyncAnswer = asio::awaitable<core::Result<core::Answer>>;

AsyncAnswer vn_sound();
// Empty path: one raw byte 0 (a probe).
AsyncAnswer vn_still(core::Runtime& runtime, std::string path);
AsyncAnswer vn_play_open();
AsyncAnswer vn_peaks();
AsyncAnswer vn_proxy_find(std::string project);
AsyncAnswer vn_proxy_make();
core::Result<core::Answer> vn_proxy_stop(std::string const& project, std::uint64_t n);
AsyncAnswer vn_preview_make(core::Runtime& runtime, std::string path);
core::Result<core::Answer> vn_preview_stop(std::string const& key);
// Deletes an .mp4 file that lies directly in the preview folder; false for anything else.
core::Result<core::Answer> vn_preview_drop(std::string const& path);
AsyncAnswer vn_transcribe_local(std::string path);
AsyncAnswer vn_transcribe_model();
core::Result<core::Answer> vn_transcribe_stop();

// The folder of preview files: "send-proxies" in the application's cache folder.
core::Result<std::filesystem::path> preview_dir();

} // namespace varnello::media
