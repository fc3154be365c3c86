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
inline constexpr std::string_view UpdatePublicKey = VARNELLO_UPDATE_PUBLIC_KEY; // base64 of a minisign key file

} // namespace varnello::core
