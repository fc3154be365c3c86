#pragma once

#include "support/temp_dir.hpp"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace varnello::testing {

// "pt_BR.ISO-8859-1", a locale whose character set isn't UTF-8 (its messages come in Latin-1), made
// once for the process by localedef into a temporary folder: the folder to give LOCPATH, or nothing
// when the locale sources aren't installed.
inline std::optional<std::filesystem::path> latin1_locale_folder() {
    static std::unique_ptr<TempDir> const folder = [] {
        auto made = std::make_unique<TempDir>();
        std::string const command = "localedef -i pt_BR -f ISO-8859-1 '" + made->path().string() +
                                    "/pt_BR.ISO-8859-1' >/dev/null 2>&1";
        return std::system(command.c_str()) == 0 ? std::move(made) : nullptr;
    }();
    return folder ? std::optional{folder->path()} : std::nullopt;
}

inline constexpr char const* Latin1Locale = "pt_BR.ISO-8859-1";

} // namespace varnello::testing
