#include "platform/gtk/web_module.hpp"

#include "core/unique_fd.hpp"
#include "platform/trusted_folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

namespace varnello::platform::gtk {

namespace {

// Earlier versions wrote the module at each start into a folder of its own, "varnello-web-XXXXXX" in
// the user's runtime folder (the cache folder without one), and a run that was killed left it there.
// Only in a folder of the user's that nobody else can change: names there stay what they were.
void remove_earlier_copies() {
    core::UniqueFd dir{::open(g_get_user_runtime_dir(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
    struct stat info {};
    if (!dir || ::fstat(dir.get(), &info) != 0 || info.st_uid != ::geteuid() ||
        (info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return;
    core::UniqueFd listed{::dup(dir.get())};
    DIR* listing = listed ? ::fdopendir(listed.get()) : nullptr;
    if (listing == nullptr)
        return;
    listed.release();
    std::vector<std::string> names;
    {
        std::unique_ptr<DIR, int (*)(DIR*)> const entries{listing, ::closedir};
        while (dirent const* entry = ::readdir(entries.get()))
            if (std::string_view name = entry->d_name; name.starts_with("varnello-web-") && name.size() == 19)
                names.emplace_back(name);
    }
    for (auto const& name : names) {
        core::UniqueFd const folder{
            ::openat(dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
        if (!folder || ::fstat(folder.get(), &info) != 0 || info.st_uid != ::geteuid())
            continue;
        ::unlinkat(folder.get(), "varnello-web.so", 0);
        ::unlinkat(dir.get(), name.c_str(), AT_REMOVEDIR);
    }
}

} // namespace

std::filesystem::path web_module_folder(std::filesystem::path const& program) {
    return program.parent_path().parent_path() / "lib" / "varnello-desktop";
}

core::Result<void> load_web_module(WebKitWebContext* context, std::string const& site_origin,
                                   std::filesystem::path const& program) {
    remove_earlier_copies();
    auto const folder = web_module_folder(program);
    if (auto ready = ready_code_file(folder, WebModuleFile, web_module_bytes, ::geteuid()); !ready)
        return core::Unexpected(std::move(ready).error().prefixed("the web module was not loaded: "));
    webkit_web_context_set_web_extensions_directory(context, folder.c_str());
    webkit_web_context_set_web_extensions_initialization_user_data(context,
                                                                   g_variant_new_string(site_origin.c_str()));
    return {};
}

} // namespace varnello::platform::gtk
