#pragma once

#include "core/json.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnello::core {
struct Live;
class Runtime;
} // namespace varnello::core

namespace varnello::platform {
class Host;
}

namespace varnello::media {
class MediaServer;
}

namespace varnello::system {
class Updater;
}

namespace varnello::shell {

// What command bodies may be handed. Lives as long as the program.
struct Context {
    core::Live& live;
    platform::Host& host;
    core::Runtime& runtime;
    std::filesystem::path app_data; // empty when the platform can't name it
    std::vector<std::filesystem::path> locate_roots =
        {}; // where vn_locate searches; empty: the desktop's roots
    // Set once at start-up, before the first command; none means the media server isn't up.
    std::shared_ptr<media::MediaServer> media = nullptr;
    system::Updater* updater = nullptr; // set by start-up; absent only where no command needs it
};

// One call whose arguments have passed the checks, so the typed getters cannot fail.
struct Call {
    Context& ctx;
    core::Json args;

    std::string const& string(std::string_view key) const {
        return args.at(key).get_ref<std::string const&>();
    }
    std::uint64_t u64(std::string_view key) const { return args.at(key).get<std::uint64_t>(); }
    // An optional boolean: absent and null read as false.
    bool flag(std::string_view key) const {
        auto const found = args.find(key);
        return found != args.end() && found->is_boolean() && found->get<bool>();
    }
    // Absent and null alike give nothing.
    std::optional<core::Json> optional(std::string_view key) const {
        auto const found = args.find(key);
        if (found == args.end() || found->is_null())
            return std::nullopt;
        return *found;
    }
};

} // namespace varnello::shell
