/*
 * Answers null whichever flag is passed and keeps no state.
 */
#include "transfer/awake.hpp"

namespace varnello::transfer {

core::Result<core::Answer> vn_awake(bool) {
    return core::Answer::null();
}

} // namespace varnello::transfer
