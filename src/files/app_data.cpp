/*
 * Joins a file name to the application data folder after creating that folder.
 */
#include "files/app_data.hpp"

#include "platform/known_folders.hpp"

namespace varnello::files {

core::Result<std::filesystem::path> resolve_in_app_data(std::filesystem::path const& app_data,
                                                        std::string_view file_name) {
    if (app_data.empty()) {
        auto named = platform::app_data_dir();
        // The platform is asked again just for its reason; if it succeeds this time there is no
        // error to pass on, so a general one is given.
        return std::unexpected(named ? core::Error::failed("can't find the application data folder")
                                     : std::move(named).error());
    }
    std::error_code error;
    std::filesystem::create_directories(app_data, error);
    if (error)
        return std::unexpected(core::Error::os(error.value()));
    return app_data / file_name;
}

} // namespace varnello::files
