#pragma once

#include "core/error.hpp"

#include <string>
#include <string_view>

namespace varnello::system {

// The package target this build installs.
inline constexpr std::string_view UpdateTarget = "linux-x86_64";

// What the release manifest offers for one target.
struct Release {
    std::string version; // as the manifest gives it
    std::string notes;   // empty when the manifest has none
    std::string url;
    std::string signature;
};

// Reads a manifest: {"version", "notes"?, "pub_date"?, "platforms": {target: {"url", "signature"}}},
// or "url" and "signature" at the top level in place of "platforms".
core::Result<Release> parse_release_manifest(std::string_view body, std::string_view target);

} // namespace varnello::system
