#include "core/settings_file.hpp"

#include "core/open_file.hpp"

#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace varnello::core {

Result<Json> load_settings(std::filesystem::path const& file) {
    auto const fd = open_regular_file(file.string());
    if (!fd) {
        std::error_code error;
        if (std::filesystem::status(file, error).type() == std::filesystem::file_type::not_found)
            return Json::object();
        return std::unexpected(fd.error());
    }
    std::string text;
    char buffer[16384];
    for (;;) {
        ssize_t const n = ::read(fd->get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(Error::os(errno));
        }
        if (n == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    auto value = parse_json(text);
    if (!value || !value->is_object())
        return Json::object();
    return std::move(*value);
}

Json read_settings(std::filesystem::path const& app_data) {
    if (app_data.empty())
        return Json::object();
    std::error_code error;
    std::filesystem::create_directories(app_data, error);
    if (error)
        return Json::object();
    return load_settings(app_data / SettingsFile).value_or(Json::object());
}

} // namespace varnello::core
