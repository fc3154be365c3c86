#pragma once

#include "core/error.hpp"

#include <webkit2/webkit2.h>

#include <filesystem>
#include <string>

namespace varnello::platform::gtk {

// Puts the web-process module (web_extension/) in place for a web context: built into the program so
// that an update replaces both at once, it is written to a private folder that the context loads into
// every web process it starts. There, top-frame requests that would leave `site_origin` are stopped
// before they are sent, and the top frame's bridge takes large answers in memory. Lives as long as
// the context may start web processes; removes the folder at the end.
class WebModule {
public:
    static core::Result<WebModule> install(WebKitWebContext* context, std::string const& site_origin);
    ~WebModule();
    WebModule(WebModule&& other) noexcept : folder_{std::move(other.folder_)} { other.folder_.clear(); }
    WebModule& operator=(WebModule&&) = delete;
    WebModule(WebModule const&) = delete;

private:
    explicit WebModule(std::filesystem::path folder) : folder_{std::move(folder)} {}

    std::filesystem::path folder_;
};

// The module's bytes, made at build time.
extern std::string_view const web_module_bytes;

} // namespace varnello::platform::gtk
