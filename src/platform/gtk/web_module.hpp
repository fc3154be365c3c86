#pragma once

#include "core/error.hpp"

#include <webkit2/webkit2.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace varnello::platform::gtk {

// The web-process module (web_extension/) is a file of the installed program, in a folder of its own
// (the engine loads every library of the folder): <prefix>/lib/varnello-desktop beside
// <prefix>/bin/varnello, laid out the same way in the build folder. There, top-frame requests that
// would leave the site are stopped before they are sent, and the top frame's bridge gets its fast
// channel and takes large answers in memory.
std::filesystem::path web_module_folder(std::filesystem::path const& program);
inline constexpr std::string_view WebModuleFile = "varnello-web.so";

// Has `context` load the module into every web process it starts, told `site_origin`. The program
// carries the module's bytes as well: in a folder of the user's own (the per-user install, whose update
// is the program file alone) the file is made to hold them first, so both are always of one build; a
// folder of root's (the system package) is only checked. Either way the module is loaded only from a
// folder nobody but root and the user can change. Call before the context starts a web process. On
// failure nothing is loaded and the window fails closed until a module says hello (MainWindow).
// The per-run copies that earlier versions left in the runtime folder go first.
core::Result<void> load_web_module(WebKitWebContext* context, std::string const& site_origin,
                                   std::filesystem::path const& program);

// The module's bytes, made at build time.
extern std::string_view const web_module_bytes;

} // namespace varnello::platform::gtk
