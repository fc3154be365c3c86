#include "transfer/download_state.hpp"

namespace varnello::transfer {

core::Result<void> DownloadState::check_validator(std::string const& seen) {
    // Storage that names no version can't be checked.
    if (seen.empty())
        return {};
    std::lock_guard lock{note_mutex};
    if (note.validator.empty() || note.validator == seen) {
        note.validator = seen;
        validator_confirmed = true;
        return {};
    }
    bool const stale = !validator_confirmed && object_check == ObjectCheck::same;
    // Pieces of the other version may already be in the file: none of them counts any more.
    std::uint64_t dropped = 0;
    for (auto const index : note.done)
        dropped += geometry.length(index);
    bytes_on_disk -= dropped;
    note.done.clear();
    note.validator = seen;
    validator_confirmed = true;
    static_cast<void>(save_parts_note(note, paths.sidecar, paths.temporary));
    // This answer's piece is of the current version and goes on; those listed before are fetched again.
    if (stale) {
        object_check = ObjectCheck::stale_note;
        return {};
    }
    object_check = ObjectCheck::changed;
    listing_closed = true;
    return std::unexpected(core::Error::failed("the file changed on the storage during the download"));
}

} // namespace varnello::transfer
