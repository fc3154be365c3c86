#include "transfer/upload.hpp"

#include "core/cancel_token.hpp"
#include "core/live.hpp"
#include "core/md5.hpp"
#include "core/runtime.hpp"
#include "core/unique_fd.hpp"
#include "net/http_client.hpp"
#include "transfer/digest_batch.hpp"
#include "transfer/file_range.hpp"
#include "transfer/read_gate.hpp"
#include "transfer/registry.hpp"

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

namespace varnello::transfer {

namespace {

constexpr std::size_t ChunkBytes = 1024 * 1024;
constexpr std::size_t RefusalChars = 2000;
// Enough bytes for RefusalChars characters however they are encoded.
constexpr std::size_t RefusalBytes = RefusalChars * 4;

// Built outside the coroutines below: GCC 12 mishandles lambdas that capture a coroutine's parameters.
std::function<core::Result<void>()> read_job(std::shared_ptr<ReadGate::Permit> permit, int fd,
                                             std::uint64_t at, std::size_t count, std::string& chunk,
                                             std::string const& path) {
    return [permit = std::move(permit), fd, at, count, &chunk, &path]() -> core::Result<void> {
        auto read = read_exact(fd, at, count, chunk, path);
        permit->release();
        return read;
    };
}

std::function<core::Result<core::UniqueFd>()> open_job(std::string const& path, std::uint64_t offset) {
    return [&path, offset]() -> core::Result<core::UniqueFd> {
        auto fd = TRY(open_for_reading(path));
        TRY(seek_to(fd.get(), offset));
        return fd;
    };
}

// Reads one chunk of the range through the read gate and feeds it to `md5`. The gate is given back
// as soon as the read is done, before the hashing.
asio::awaitable<core::Result<void>> read_chunk(core::Runtime& runtime, int fd, std::uint64_t at,
                                               std::size_t count, std::string& chunk, core::Md5& md5,
                                               std::string const& path) {
    auto permit = std::make_shared<ReadGate::Permit>(co_await read_gate().acquire());
    auto read = co_await runtime.run_blocking(read_job(std::move(permit), fd, at, count, chunk, path));
    if (read)
        co_await digest_batch().update(runtime, md5, chunk);
    co_return read;
}

asio::awaitable<core::Result<core::UniqueFd>> open_at(core::Runtime& runtime, std::string const& path,
                                                      std::uint64_t offset) {
    co_return co_await runtime.run_blocking(open_job(path, offset));
}

// The digest pass of premd5: the whole range, chunk by chunk, before anything is sent.
asio::awaitable<core::Result<std::string>> digest_range(core::Runtime& runtime, PieceUpload const& piece,
                                                        core::CancelToken const& token) {
    auto opened = co_await open_at(runtime, piece.path, piece.offset);
    if (!opened)
        co_return std::unexpected(std::move(opened).error());
    core::Md5 md5;
    std::string chunk;
    for (std::uint64_t done = 0; done < piece.len;) {
        if (token.is_cancelled())
            co_return std::unexpected(core::Error::cancelled());
        auto const count = static_cast<std::size_t>(std::min<std::uint64_t>(ChunkBytes, piece.len - done));
        auto read =
            co_await read_chunk(runtime, opened->get(), piece.offset + done, count, chunk, md5, piece.path);
        if (!read)
            co_return std::unexpected(std::move(read).error());
        done += count;
    }
    co_return md5.finish();
}

// The body of the request: the range streamed from the open file, hashed as it goes. A rewind by
// the client starts the position and the digest over, so the digest is always that of the bytes of
// the attempt that got the answer.
struct BodyStream {
    core::Live& live;
    core::Runtime& runtime;
    core::CancelToken token;
    std::string key;
    std::string path;
    core::UniqueFd fd;
    std::uint64_t offset;
    std::uint64_t len;
    std::uint64_t position = 0;
    core::Md5 md5{};
    std::optional<std::string> digest{}; // set when the stream reached its end

    asio::awaitable<core::Result<void>> next(std::string& chunk) {
        if (token.is_cancelled())
            co_return std::unexpected(core::Error::cancelled());
        auto const count = static_cast<std::size_t>(std::min<std::uint64_t>(ChunkBytes, len - position));
        auto read = co_await read_chunk(runtime, fd.get(), offset + position, count, chunk, md5, path);
        if (!read)
            co_return std::unexpected(std::move(read).error());
        position += count;
        if (position == len)
            digest = md5.finish();
        report_progress(live, key, position);
        co_return core::Result<void>{};
    }

    void rewind() {
        position = 0;
        md5.reset();
        digest.reset();
    }
};

// The answer as the page gets it, filled in by the response sink.
struct Answered {
    bool head_seen = false;
    long status = 0;
    std::string etag;
    bool refusal = false;
    std::string body; // first RefusalBytes bytes of a refusal
};

// An ETag is returned only when it is visible ASCII (with spaces and tabs) throughout.
std::string usable_etag(std::optional<std::string_view> etag) {
    if (!etag || !std::ranges::all_of(*etag, [](char c) { return c == '\t' || (c >= 0x20 && c < 0x7f); }))
        return {};
    return std::string{*etag};
}

// The first `limit` characters of `bytes` read as UTF-8, invalid sequences replaced by U+FFFD the way
// every answer's JSON writer replaces them.
std::string first_characters(std::string_view bytes, std::size_t limit) {
    auto const valid = core::parse_json(core::to_text(core::Json(std::string{bytes})));
    std::string text = valid ? valid->get<std::string>() : std::string{};
    std::size_t chars = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
            continue;
        if (chars++ == limit) {
            text.resize(at);
            break;
        }
    }
    return text;
}

std::vector<net::HttpHeader> header_list(core::Json const& headers) {
    std::vector<net::HttpHeader> list;
    for (auto const& [name, value] : headers.items())
        list.push_back({name, value.is_string() ? value.get<std::string>() : value.dump()});
    return list;
}

asio::awaitable<core::Result<core::Answer>> send_piece(core::Live& live, core::Runtime& runtime,
                                                       PieceUpload piece, core::CancelToken token,
                                                       PutTuning tuning) {
    if (piece.premd5) {
        auto digest = co_await digest_range(runtime, piece, token);
        if (!digest)
            co_return std::unexpected(std::move(digest).error());
        piece.headers["X-Part-MD5"] = *digest;
    }

    auto opened = co_await open_at(runtime, piece.path, piece.offset);
    if (!opened)
        co_return std::unexpected(std::move(opened).error());
    auto stream = std::make_shared<BodyStream>(BodyStream{.live = live,
                                                          .runtime = runtime,
                                                          .token = token,
                                                          .key = piece.key,
                                                          .path = piece.path,
                                                          .fd = std::move(*opened),
                                                          .offset = piece.offset,
                                                          .len = piece.len});
    auto answered = std::make_shared<Answered>();

    net::HttpRequest request{
        .method = "PUT",
        .url = piece.url,
        .headers = header_list(piece.headers),
        .body = net::HttpBody{.size_bytes = piece.len,
                              .next = [stream](std::string& chunk) { return stream->next(chunk); },
                              .rewind = [stream] { stream->rewind(); }},
        .sink = {.head = [answered](net::HttpHead const& head) -> core::Result<void> {
                     answered->head_seen = true;
                     answered->status = head.status;
                     answered->etag = usable_etag(head.header("etag"));
                     answered->refusal = head.status < 200 || head.status > 299;
                     return {};
                 },
                 .body = [answered](std::span<char const> bytes) -> asio::awaitable<core::Result<void>> {
                     // A success's body is not read; a refusal's is kept up to what the page sees.
                     if (answered->refusal && answered->body.size() < RefusalBytes)
                         answered->body.append(bytes.data(),
                                               std::min(bytes.size(), RefusalBytes - answered->body.size()));
                     co_return core::Result<void>{};
                 }},
        .token = token,
        .receive_buffer_bytes = 64 * 1024,
        .silence_limit = tuning.silence_limit};
    auto const head = co_await net::http_client().fetch(std::move(request));

    if (token.is_cancelled() && !head)
        co_return std::unexpected(core::Error::cancelled());
    if (!head && net::is_refused_link(head.error()))
        co_return std::unexpected(head.error());
    if (!head && !answered->head_seen)
        co_return std::unexpected(core::Error::failed("the connection dropped: " + head.error().text()));
    // An answer whose body could not be read still counts, with an empty body.
    std::string const body = head && answered->refusal ? first_characters(answered->body, RefusalChars) : "";

    core::OrderedJson result;
    result["status"] = answered->status;
    result["etag"] = answered->etag;
    result["md5"] = stream->digest.value_or("");
    result["body"] = body;
    co_return core::Answer::json(result);
}

} // namespace

asio::awaitable<core::Result<core::Answer>> vn_put(core::Live& live, core::Runtime& runtime,
                                                   PieceUpload piece, PutTuning tuning) {
    if (piece.len == 0 || piece.len > MaxPieceBytes)
        co_return std::unexpected(core::Error::argument("a part is between 1 and 67108864 bytes"));
    // Refused before the file is read.
    if (auto const checked = net::check_http_url(piece.url); !checked)
        co_return std::unexpected(checked.error());
    core::CancelToken token;
    Registration const registration{live, piece.key, token};
    co_return co_await send_piece(live, runtime, std::move(piece), token, tuning);
}

} // namespace varnello::transfer
