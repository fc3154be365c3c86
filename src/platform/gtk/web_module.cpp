#include "platform/gtk/web_module.hpp"

#include "core/fd_io.hpp"
#include "core/unique_fd.hpp"

#include <fcntl.h>
#include <stdlib.h>

#include <cerrno>

namespace varnello::platform::gtk {

core::Result<WebModule> WebModule::install(WebKitWebContext* context, std::string const& site_origin) {
    // The user's runtime folder is private to the user and emptied at logout.
    std::string folder = (std::filesystem::path{g_get_user_runtime_dir()} / "varnello-web-XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr)
        return core::Unexpected(core::Error::os("no folder for the web module: ", errno));
    WebModule module{folder};
    auto const file = module.folder_ / "varnello-web.so";
    core::UniqueFd fd{::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0500)};
    if (!fd)
        return core::Unexpected(core::Error::os("the web module could not be written: ", errno));
    TRY(core::write_all(fd.get(), web_module_bytes));
    webkit_web_context_set_web_extensions_directory(context, module.folder_.c_str());
    webkit_web_context_set_web_extensions_initialization_user_data(context,
                                                                   g_variant_new_string(site_origin.c_str()));
    return module;
}

WebModule::~WebModule() {
    if (folder_.empty())
        return;
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

} // namespace varnello::platform::gtk
