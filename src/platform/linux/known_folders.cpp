#include "platform/known_folders.hpp"

#include "core/build_config.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

namespace varnello::platform {

namespace {

// Relative values are invalid in the XDG base directory rules and must be ignored.
std::optional<std::filesystem::path> absolute_env(char const* name) {
    char const* value = std::getenv(name);
    if (value == nullptr || value[0] != '/')
        return std::nullopt;
    return std::filesystem::path{value};
}

std::optional<std::filesystem::path> home_dir() {
    if (auto home = absolute_env("HOME"))
        return home;
    if (passwd const* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr)
        return std::filesystem::path{entry->pw_dir};
    return std::nullopt;
}

} // namespace

core::Result<std::filesystem::path> app_data_dir() {
    if (auto data_home = absolute_env("XDG_DATA_HOME"))
        return *data_home / core::AppIdentifier;
    if (auto home = home_dir())
        return *home / ".local" / "share" / core::AppIdentifier;
    return std::unexpected(core::Error::failed("can't find the home folder"));
}

} // namespace varnello::platform
