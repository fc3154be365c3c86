#pragma once

#include "core/error.hpp"
#include "system/semver.hpp"

#include <string_view>

namespace varnello::system {

// Accepts a verified package for installing only when its signed trusted comment names it as
// "varnello VERSION TARGET" with the version the manifest offers, newer than `running`, for `target`.
// The manifest is unsigned: without this, a replayed older package could be offered as a new one.
core::Result<void> check_signed_release(std::string_view trusted_comment, Semver const& offered,
                                        Semver const& running, std::string_view target);

} // namespace varnello::system
