/*
 * Keeps a table of running transfers by number under one lock and the byte counts shown for their
 * keys under another. A Registration adds its entry when built and removes it when destroyed; in
 * between, vn_abort and cancel_all_transfers reach the entry's token through cancel_where. Several
 * entries may carry the same key, so searches by key walk the table.
 */
#include "transfer/registry.hpp"

#include "core/live.hpp"

#include <algorithm>
#include <vector>

namespace varnello::transfer {

std::uint64_t register_transfer(core::Live& live, std::string key, core::CancelToken token) {
    return live.core.with([&](core::CoreState& core) {
        auto const id = ++core.next_id;
        core.transfers.emplace(id, core::TransferEntry{std::move(key), std::move(token)});
        return id;
    });
}

void end_transfer(core::Live& live, std::uint64_t id, std::string const& key, ProgressEntry progress) {
    // The entry is erased before the search so that it doesn't count as a user of its own key.
    // With 4 and 7 both filed under "a", ending 4 still finds 7 and leaves the progress; ending 7
    // then finds none and drops it.
    bool const key_in_use = live.core.with([&](core::CoreState& core) {
        core.transfers.erase(id);
        return std::ranges::any_of(core.transfers,
                                   [&](auto const& entry) { return entry.second.key == key; });
    });
    if (!key_in_use && progress == ProgressEntry::Drop)
        live.progress.with([&](auto& table) { table.erase(key); });
}

// The count replaces the former one and isn't added to it, so it can go down after an upload's
// body is rewound.
void report_progress(core::Live& live, std::string const& key, std::uint64_t bytes) {
    live.progress.with([&](auto& table) { table.insert_or_assign(key, bytes); });
}

bool transfer_running(core::Live& live, std::string const& key) {
    return live.core.with([&](core::CoreState const& core) {
        return std::ranges::any_of(core.transfers,
                                   [&](auto const& entry) { return entry.second.key == key; });
    });
}

namespace {
// Tokens are copied out so that cancelling (which wakes waiters) runs without the registry lock.
template<typename Pred>
void cancel_where(core::Live& live, Pred pred) {
    auto const tokens = live.core.with([&](core::CoreState const& core) {
        std::vector<core::CancelToken> found;
        for (auto const& [id, entry] : core.transfers)
            if (pred(entry))
                found.push_back(entry.token);
        return found;
    });
    // Copies of a token share one flag, so cancelling the copy reaches the transfer that holds
    // another.
    for (auto const& token : tokens)
        token.cancel();
}
} // namespace

void cancel_all_transfers(core::Live& live) {
    cancel_where(live, [](core::TransferEntry const&) { return true; });
}

// Members are initialised in the order the class declares them, so key_ is filled before id_
// registers with it. The parameter has been moved from by then, so key_ is what gets passed; the
// destructor needs it again.
Registration::Registration(core::Live& live, std::string key, core::CancelToken token, ProgressEntry progress)
    : live_{live}, key_{std::move(key)}, progress_{progress}, id_{register_transfer(live, key_,
                                                                                    std::move(token))} {}

Registration::~Registration() {
    end_transfer(live_, id_, key_, progress_);
}

// A key that matches nothing is no failure: the answer is null either way.
core::Result<core::Answer> vn_abort(core::Live& live, std::string const& key) {
    cancel_where(live, [&](core::TransferEntry const& entry) { return entry.key == key; });
    return core::Answer::null();
}

} // namespace varnello::transfer
