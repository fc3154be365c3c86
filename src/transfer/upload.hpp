#pragma once

#include "core/answer.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "net/http_client.hpp"

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <string>

namespace varnello::core {
struct Live;
class Runtime;
} // namespace varnello::core

namespace varnello::transfer {

// Largest piece that vn_put sends and largest range that vn_read answers.
inline constexpr std::uint64_t MaxPieceBytes = 64 * 1024 * 1024;

// One byte range of a local file to send with PUT.
struct PieceUpload {
    std::string key;  // registration and progress key
    std::string path; // local file
    std::uint64_t offset = 0;
    std::uint64_t len = 0;
    std::string url;      // the upload link, sent unchanged
    core::Json headers{}; // object of header name to string value, sent in its order
    bool premd5 = false;  // digest the range first and send it as "X-Part-MD5"
};

// Knobs that tests turn; the program uses the defaults.
struct PutTuning {
    // A connection on which nothing moves for this long (the storage stopped reading, or never
    // answers) has dropped.
    std::chrono::milliseconds silence_limit = net::DefaultSilenceLimit;
};

// Sends the piece and answers {"status", "etag", "md5", "body"}: the storage's status, its ETag as
// received, the MD5 of exactly the bytes sent, and the first 2000 characters of a refusal's body. A
// refusal is an answer, not a failure. Reads at most one 1 MiB chunk ahead of the connection.
asio::awaitable<core::Result<core::Answer>> vn_put(core::Live& live, core::Runtime& runtime,
                                                   PieceUpload piece, PutTuning tuning = {});

} // namespace varnello::transfer
