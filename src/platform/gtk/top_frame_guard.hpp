#pragma once

#include "core/error.hpp"

#include <webkit2/webkit2.h>

#include <filesystem>
#include <string>

namespace varnello::platform::gtk {

// Puts the web-process guard (web_extension/top_frame_guard.cpp) in place for a web context: its
// module, built into the program so that an update replaces both at once, is written to a private
// folder that the context loads into every web process it starts. Top-frame requests that would
// leave `site_origin` are then stopped before they are sent. Lives as long as the context may start
// web processes; removes the folder at the end.
class TopFrameGuard {
public:
    static core::Result<TopFrameGuard> install(WebKitWebContext* context, std::string const& site_origin);
    ~TopFrameGuard();
    TopFrameGuard(TopFrameGuard&& other) noexcept : folder_{std::move(other.folder_)} {
        other.folder_.clear();
    }
    TopFrameGuard& operator=(TopFrameGuard&&) = delete;
    TopFrameGuard(TopFrameGuard const&) = delete;

private:
    explicit TopFrameGuard(std::filesystem::path folder) : folder_{std::move(folder)} {}

    std::filesystem::path folder_;
};

// The module's bytes, made at build time.
extern std::string_view const top_frame_guard_module;

} // namespace varnello::platform::gtk
