#include "shell/about.hpp"

#include "core/build_config.hpp"

namespace varnello::shell {

namespace {
constexpr std::string_view ComponentsKey = "libraries";
}

core::Result<core::Answer> vn_version() {
    return core::Answer::json(core::Json(core::Version));
}

core::Result<core::Answer> vn_about() {
    // Parsed keeping member order: component records read "n", "v", "l", "on".
    auto const list = core::OrderedJson::parse(open_source_list, nullptr, false);
    auto member = [&](std::string_view key) {
        if (!list.is_object() || !list.contains(key))
            return core::OrderedJson();
        return list.at(key);
    };
    // Written in ascending key order, as any map the native side builds.
    core::OrderedJson about;
    about[ComponentsKey] = member(ComponentsKey);
    about["native"] = core::OrderedJson::array();
    about["npm"] = member("npm");
    about["version"] = core::Version;
    return core::Answer::json(about);
}

} // namespace varnello::shell
