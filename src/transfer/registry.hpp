#pragma once

#include "core/answer.hpp"
#include "core/cancel_token.hpp"
#include "core/error.hpp"

#include <cstdint>
#include <string>

namespace varnello::core {
struct Live;
}

namespace varnello::transfer {

// The registry of running transfers in `Live::core` and the progress table beside it. Every function
// takes one lock at a time, only to change the maps.

// Files `token` under `key` and answers the new registration number (the first is 1).
std::uint64_t register_transfer(core::Live& live, std::string key, core::CancelToken token);

// Whether ending a registration also drops the key's progress entry once no registration uses the key.
// Locate runs never report progress and must not touch the table.
enum class ProgressEntry { Drop, Keep };

// Removes registration `id`; unless told to keep it, drops the progress entry of `key` when no other
// registration carries that key.
void end_transfer(core::Live& live, std::uint64_t id, std::string const& key,
                  ProgressEntry progress = ProgressEntry::Drop);

// Sets the byte count shown for `key`.
void report_progress(core::Live& live, std::string const& key, std::uint64_t bytes);

// Whether a transfer is registered under exactly `key`.
bool transfer_running(core::Live& live, std::string const& key);

// Cancels every registered token (the tray's Quit).
void cancel_all_transfers(core::Live& live);

// Registers on construction and ends the registration on every way out.
class Registration {
public:
    Registration(core::Live& live, std::string key, core::CancelToken token,
                 ProgressEntry progress = ProgressEntry::Drop);
    ~Registration();
    Registration(Registration const&) = delete;
    Registration& operator=(Registration const&) = delete;

    std::uint64_t id() const noexcept { return id_; }

private:
    core::Live& live_;
    std::string key_;
    ProgressEntry progress_;
    std::uint64_t id_;
};

// Cancels every transfer registered under exactly `key`. The entries stay until each transfer ends.
core::Result<core::Answer> vn_abort(core::Live& live, std::string const& key);

} // namespace varnello::transfer
