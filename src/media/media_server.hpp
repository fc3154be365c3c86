#pragma once

#include "core/answer.hpp"
#include "core/error.hpp"
#include "core/json.hpp"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace varnello::core {
class Runtime;
}
namespace varnello::platform {
class Host;
}

namespace varnello::media {

// Reads a project document by id as the project store does; nothing when there is none. Runs on the
// blocking pool.
using ProjectReader = std::function<std::optional<core::Json>(std::string const& project_id)>;

// How long a connection may hold a descriptor without doing its part, and how many may be held at
// once, so that no local process can take every descriptor the program has.
struct ConnectionLimits {
    // From the accept to the request's first byte: a client gets its connection before it learns
    // of it, and a busy one (a load tool on a busy machine, a browser's spare connection) may take seconds to
    // write.
    std::chrono::milliseconds first_byte{10000};
    std::chrono::milliseconds handshake{10000}; // a TLS handshake
    std::chrono::milliseconds head{5000};       // from the first byte, or the handshake, to the blank line
    std::chrono::milliseconds stalled_write{15000}; // an answer's writes making no progress
    std::size_t max_connections = 0;                // 0: a share of the descriptor limit
};

// A quarter of the soft descriptor limit, within 16 to 512: each connection may hold a file too, and
// the rest of the program needs the remainder.
std::size_t default_connection_cap();

// What one-time links nobody has taken yet may hold, so that a page can't fill the memory (or use up
// the open ranges a read may hold) with links it never follows: past either cap the oldest go first.
struct OnceLimits {
    std::size_t held_bytes = std::size_t{256} << 20; // bytes read into memory (a read is at most 64 MiB)
    std::size_t held_ranges = 128;                   // open file ranges, a descriptor each
};

struct ServerOptions {
    std::string site_origin;    // the origin allowed to read answers (one-time bytes: their caller's)
    ProjectReader read_project; // none: no project clips are served
    ConnectionLimits limits{};
    OnceLimits once{};
};

// The loopback media server's shared state: the base URL and the table of registered files. Any
// thread may call its methods; each lock is held only to copy or add a value.
class MediaServer {
public:
    explicit MediaServer(ServerOptions options) : options_{std::move(options)} {}

    // "https://127.0.0.1:PORT/TOKEN/" once listening; empty before (or when the bind failed).
    std::string base() const;
    // The id of a path text, made on its first registration. The text is kept exactly as given.
    std::string add_file(std::string const& path);
    std::optional<std::string> file_path(std::string const& id) const;

    // Bytes the page fetches once from "BASE" + "o/" + id (large raw answers, which the window's own
    // bridge would hand over far more slowly), readable by `origin`, the caller's (the site origin when
    // empty). Answers that URL; bytes nobody fetched within `OnceLifetime` are dropped at the next add
    // or take, and the oldest sooner where the new ones would pass the options' `once` caps (one answer
    // larger than the whole cap is still kept, alone).
    static constexpr std::chrono::seconds OnceLifetime{60};
    std::string add_once(std::string bytes, std::string origin = {});
    // Likewise for a range of an open file, sent while it is read; the file stays open until then.
    std::string add_once(std::shared_ptr<core::FileBytes const> range, std::string origin = {});
    struct Once {
        std::string bytes;
        std::shared_ptr<core::FileBytes const> range; // when set, the bytes are these instead
        std::string origin;
        std::chrono::steady_clock::time_point until;
    };
    // Removes and answers the bytes of an id; nothing for an unknown, taken or expired id.
    std::optional<Once> take_once(std::string const& id);
    // Likewise for a link `add_once` answered, taken by a page of `page_origin` rather than fetched;
    // refused, and kept, when they are another origin's.
    core::Result<Once> take_once_link(std::string_view link, std::string_view page_origin);

    ServerOptions const& options() const { return options_; }
    void set_base(std::string base);

private:
    ServerOptions const options_;

    mutable std::mutex base_mutex_;
    std::string base_;

    mutable std::mutex files_mutex_;
    std::map<std::string, std::string, std::less<>> paths_by_id_;
    std::map<std::string, std::string, std::less<>> ids_by_path_;

    std::mutex once_mutex_;
    std::map<std::string, Once, std::less<>> once_;
    std::size_t once_bytes_ = 0;  // the bytes of once_ held in memory
    std::size_t once_ranges_ = 0; // the ranges of once_
    // With once_mutex_ held.
    void drop_expired_once();
    void make_room_for(Once const& once);
    Once forget_once(std::map<std::string, Once, std::less<>>::iterator found);
    std::string keep_once(Once once);
};

// Makes the certificate, hands it to the window to trust for 127.0.0.1, binds a port of the system's
// choice on 127.0.0.1 and serves on the runtime for the rest of the process (or until the runtime
// ends). On any failure the server stays without a base, as if never started.
std::shared_ptr<MediaServer> start_media_server(core::Runtime& runtime, platform::Host& host,
                                                ServerOptions options);

} // namespace varnello::media
