/*
 * Loads the settings as a JSON object, holding the file to a size cap both before and during the
 * read. load_settings gives an empty object for a missing file or text that doesn't parse to an
 * object, and an error for one too large or unreadable. read_settings turns those errors into an
 * empty object too.
 */
#include "core/settings_file.hpp"

#include "core/open_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <system_error>

namespace varnello::core {

namespace {

Error too_large() {
    return Error::failed("the settings file is larger than 16 MiB");
}

} // namespace

Result<Json> load_settings(std::filesystem::path const& file) {
    struct stat info {};
    auto const fd = open_regular_file(file.string(), &info);
    if (!fd) {
        std::error_code error;
        // A link whose target is gone counts as missing; if the status can't be had, the open's
        // own error is returned.
        if (std::filesystem::status(file, error).type() == std::filesystem::file_type::not_found)
            return Json::object();
        return std::unexpected(fd.error());
    }
    // Judged by its size before any byte is read: a sparse file of gigabytes costs nothing to make.
    if (static_cast<std::uint64_t>(info.st_size) > MaxSettingsBytes)
        return std::unexpected(too_large());
    // One byte past the cap shows a file that grew since.
    std::string text(static_cast<std::size_t>(info.st_size) + 1, '\0');
    std::size_t done = 0;
    for (;;) {
        if (done == text.size()) {
            if (done > MaxSettingsBytes)
                return std::unexpected(too_large());
            // A file seen at 100 bytes that grew fills its 101, then continues in 4096; growth
            // ends one byte past the cap, where the check above refuses it.
            text.resize(std::min(MaxSettingsBytes + 1, std::max<std::size_t>(done * 2, 4096)));
        }
        ssize_t const n = ::read(fd->get(), text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(Error::os(errno));
        }
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    text.resize(done);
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
