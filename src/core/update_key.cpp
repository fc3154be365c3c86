/*
 * Defines the update public key from the build's VARNELLO_UPDATE_PUBLIC_KEY macro.
 */
#include "core/build_config.hpp"

namespace varnello::core {

std::string_view const UpdatePublicKey = VARNELLO_UPDATE_PUBLIC_KEY;

} // namespace varnello::core
