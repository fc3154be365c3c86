/*
 * Writes the embedded module to a fresh folder and points the web context at it, with the site's
 * origin as the module's start-up data. The returned object owns the folder and deletes it when
 * destroyed.
 */
#include "platform/gtk/top_frame_guard.hpp"

#include "core/fd_io.hpp"
#include "core/unique_fd.hpp"

#include <fcntl.h>
#include <stdlib.h>

#include <cerrno>

namespace varnello::platform::gtk {

core::Result<TopFrameGuard> TopFrameGuard::install(WebKitWebContext* context,
                                                   std::string const& site_origin) {
    // The user's runtime folder is private to the user and emptied at logout.
    std::string folder = (std::filesystem::path{g_get_user_runtime_dir()} / "varnello-web-XXXXXX").string();
    // mkdtemp replaces the X's in place, so the string then holds the real path.
    if (::mkdtemp(folder.data()) == nullptr)
        return core::Unexpected(core::Error::os("no folder for the web guard: ", errno));
    // Owns the folder from here on, so the failures below remove it too.
    TopFrameGuard guard{folder};
    auto const module = guard.folder_ / "top-frame-guard.so";
    // Mode 0500 limits later opens; this descriptor can still write.
    core::UniqueFd fd{::open(module.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0500)};
    if (!fd)
        return core::Unexpected(core::Error::os("the web guard could not be written: ", errno));
    TRY(core::write_all(fd.get(), top_frame_guard_module));
    webkit_web_context_set_web_extensions_directory(context, guard.folder_.c_str());
    webkit_web_context_set_web_extensions_initialization_user_data(context,
                                                                   g_variant_new_string(site_origin.c_str()));
    return guard;
}

TopFrameGuard::~TopFrameGuard() {
    // A moved-from guard has no folder to remove.
    if (folder_.empty())
        return;
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

} // namespace varnello::platform::gtk
