#pragma once

#include <string_view>

namespace varnello::core {

// Compiled-in settings of this build; the user's choices live in the settings store instead.
inline constexpr std::string_view ProductName = "Varnello";
inline constexpr std::string_view AppIdentifier = "app.varnello.desktop";
inline constexpr std::string_view Version = VARNELLO_VERSION;
inline constexpr std::string_view SiteOrigin = VARNELLO_SITE_ORIGIN; // no trailing slash
inline constexpr std::string_view PreviewHost = VARNELLO_PREVIEW_HOST;
inline constexpr std::string_view SupportAddress = VARNELLO_SUPPORT_ADDRESS;
// Base64 of a minisign key file. Defined in its own file, so that a build with another key compiles
// one file again, not the whole program.
extern std::string_view const UpdatePublicKey;

} // namespace varnello::core
