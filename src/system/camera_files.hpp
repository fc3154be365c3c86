#pragma once

#include "core/answer.hpp"
#include "core/error.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace varnello::platform {
class Host;
}

namespace varnello::system {

// The desktop entry that opens MXF camera files with this program.
inline constexpr std::string_view OurDesktopEntry = "app.varnello.desktop.desktop";

// The desktop entry that opens MXF files now, as `xdg-mime` names it; nothing when it can't say.
std::optional<std::string> mxf_holder();

// "take" when nobody holds MXF files, "keep" when we do or the user was asked, else "ask".
std::string_view mxf_plan(std::optional<std::string> const& holder, bool asked);

core::Result<core::Answer> vn_mxf_default(std::filesystem::path const& app_data);
// Remembers that the user was asked; any answer but "later" opens the default-applications settings.
core::Result<core::Answer> vn_mxf_claim(std::filesystem::path const& app_data, platform::Host& host,
                                        std::optional<std::string> const& answer);
core::Result<core::Answer> vn_default_for_camera_files();

} // namespace varnello::system
