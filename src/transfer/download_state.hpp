#pragma once

#include "core/cancel_token.hpp"
#include "core/error.hpp"
#include "transfer/partial_file.hpp"
#include "transfer/parts_note.hpp"
#include "transfer/piece_geometry.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace varnello::core {
struct Live;
class Runtime;
} // namespace varnello::core

namespace varnello::transfer {

// Knobs that tests turn; the program uses the defaults.
struct GetTuning {
    std::chrono::milliseconds backoff_unit{1000}; // the pause after a piece's first failed attempt
    // Received bytes gathered per write to the file, and what the client holds per connection.
    std::size_t write_bytes = 256 * 1024;
};

// What the piece workers of one download share. Owned through a shared_ptr by the download and each
// worker; the members without a lock are set before any worker starts and never change.
struct DownloadState {
    DownloadState(core::Live& live_, core::Runtime& runtime_, std::string key_, std::string url_,
                  DownloadPaths paths_, PieceGeometry geometry_, core::CancelToken token_, GetTuning tuning_)
        : live{live_}, runtime{runtime_}, key{std::move(key_)}, url{std::move(url_)},
          paths{std::move(paths_)}, geometry{geometry_}, token{std::move(token_)}, tuning{tuning_} {}

    core::Live& live;
    core::Runtime& runtime;
    std::string key;
    std::string url;
    DownloadPaths paths;
    PieceGeometry geometry;
    core::CancelToken token;
    GetTuning tuning;

    // Bytes of the file known to be on disk: finished pieces plus what running attempts wrote.
    std::atomic<std::uint64_t> bytes_on_disk{0};

    // One write into the partial file at a time: the kernel serialises writes to one file anyway,
    // and writers waiting there spin on its lock, burning whole cores.
    std::mutex write_mutex;

    std::mutex note_mutex; // serialises adding to the note and saving it
    PartsNote note;

    // The download's failure: the first one met. Setting it cancels `token`, stopping the others.
    void fail(core::Error error);
    std::optional<core::Error> failure();

private:
    std::mutex failure_mutex_;
    std::optional<core::Error> failure_;
};

} // namespace varnello::transfer
