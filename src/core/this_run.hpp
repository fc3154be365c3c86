#pragma once

#include <string>
#include <string_view>

namespace varnello::core {

// The site this run shows and the identity it runs under. Every run shows the build's site as the
// program, except a developer's run of another site, which keeps an identity of its own so that it
// never meets the installed program's instance, settings or caches.
struct ThisRun {
    std::string site_origin;    // no trailing slash
    std::string app_identifier; // the instance's name and the name of its folders
    bool developer_site = false;
};

ThisRun const& this_run();

// Called once at start, before anything reads this_run().
void show_developer_site(std::string site_origin);

// Shorthands for this_run().
std::string_view site_origin();
std::string_view app_identifier();

} // namespace varnello::core
