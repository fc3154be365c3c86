/*
 * Discards what an unfinished download left on disk. vn_get_drop refuses while a transfer runs
 * under the key, then passes drop to run_blocking and answers its bool as JSON. drop works out the
 * paths from the download root and the cleaned name, claims the partial file, checks the note's
 * key and only then removes files, so each refusal comes before the first unlink.
 */
#include "transfer/download_drop.hpp"

#include "core/json.hpp"
#include "core/runtime.hpp"
#include "transfer/download_folder.hpp"
#include "transfer/partial_file.hpp"
#include "transfer/parts_note.hpp"
#include "transfer/registry.hpp"

#include <unistd.h>

#include <cerrno>

namespace varnello::transfer {

namespace {

// Whether `path` was there and is gone now.
core::Result<bool> remove_file(std::filesystem::path const& path) {
    if (::unlink(path.c_str()) == 0)
        return true;
    if (errno == ENOENT)
        return false;
    return std::unexpected(core::Error::os("couldn't remove " + path.string() + ": ", errno));
}

core::Result<bool> drop(std::filesystem::path const& app_data, std::string const& key,
                        std::string const& rel) {
    auto const paths = download_paths(download_root(app_data) / TRY(clean_download_name(rel)));
    // Held while the files go, so that no download starts on them meanwhile.
    auto const claimed = TRY(claim_partial_file(paths, MakeIfMissing::no));
    // Only a readable note with another key stops the removal; a missing or unparsable one gives
    // nothing here, and the files go all the same.
    if (auto const note = read_parts_note(paths.sidecar); note && note->key != key)
        return std::unexpected(core::Error::failed(paths.partial.string() + " belongs to another download"));
    bool removed = false;
    for (auto const& path : {paths.partial, paths.sidecar, paths.temporary})
        removed = TRY(remove_file(path)) || removed;
    return removed;
}

} // namespace

asio::awaitable<core::Result<core::Answer>> vn_get_drop(core::Live& live, core::Runtime& runtime,
                                                        std::filesystem::path app_data, std::string key,
                                                        std::string rel) {
    if (transfer_running(live, key))
        co_return std::unexpected(core::Error::failed("a transfer under that key is running"));
    auto const removed = co_await runtime.run_blocking([&] { return drop(app_data, key, rel); });
    if (!removed)
        co_return std::unexpected(removed.error());
    co_return core::Answer::json(core::Json(*removed));
}

} // namespace varnello::transfer
