/*
 * Holds the run's site and identity in one function-local static, built from the build's constants
 * on first use. show_developer_site replaces it whole, so views taken earlier may no longer be
 * valid.
 */
#include "core/this_run.hpp"

#include "core/build_config.hpp"

#include <utility>

namespace varnello::core {

namespace {

ThisRun& run() {
    static ThisRun current{std::string{SiteOrigin}, std::string{AppIdentifier}, false};
    return current;
}

} // namespace

ThisRun const& this_run() {
    return run();
}

void show_developer_site(std::string site_origin) {
    run() = ThisRun{std::move(site_origin), std::string{AppIdentifier} + ".dev", true};
}

std::string_view site_origin() {
    return run().site_origin;
}

std::string_view app_identifier() {
    return run().app_identifier;
}

} // namespace varnello::core
