/*
 * Turns the JSON text of an update manifest into a Release for one target, and fails when the
 * version, url or signature is missing. Values are passed on as they stand: whether the version is
 * a semantic version is not checked here.
 */
#include "system/release_manifest.hpp"

#include "core/json.hpp"

namespace varnello::system {

namespace {

// A missing key and a value that is not a string both give an empty string, so "version": 2 is
// refused just like no version.
std::string text_member(core::Json const& object, std::string_view key) {
    auto const found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string{};
}

} // namespace

core::Result<Release> parse_release_manifest(std::string_view body, std::string_view target) {
    auto const manifest = core::parse_json(body);
    if (!manifest || !manifest->is_object())
        return std::unexpected(core::Error::failed("the update manifest is not a JSON object"));
    Release release;
    release.version = text_member(*manifest, "version");
    if (release.version.empty())
        return std::unexpected(
            core::Error::failed("the `version` field was not set on the updater response"));
    release.notes = text_member(*manifest, "notes");

    // A target's own entry wins; without one the top-level fields serve every target.
    core::Json const* source = &*manifest;
    if (auto const platforms = manifest->find("platforms");
        platforms != manifest->end() && platforms->is_object())
        if (auto const entry = platforms->find(target); entry != platforms->end() && entry->is_object())
            source = &*entry;
    // Fields are not mixed between levels: a target entry with a url but no signature fails, even
    // when the top level has a signature.
    release.url = text_member(*source, "url");
    if (release.url.empty())
        return std::unexpected(core::Error::failed("the `url` field was not set on the updater response"));
    release.signature = text_member(*source, "signature");
    if (release.signature.empty())
        return std::unexpected(
            core::Error::failed("the `signature` field was not set on the updater response"));
    return release;
}

} // namespace varnello::system
