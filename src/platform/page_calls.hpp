#pragma once

#include "core/answer.hpp"
#include "core/error.hpp"
#include "core/json.hpp"

#include <functional>
#include <string>
#include <string_view>

namespace varnello::platform {

// A command call from a page as a backend receives it; `app/` hands it to the dispatcher.
struct PageCall {
    std::string window; // label of the calling window; empty when it is none of ours
    std::string origin; // the calling frame's serialised origin
    std::string name;
    core::Json args;
};

// Called exactly once, from any thread.
using PageReply = std::function<void(core::Result<core::Answer>)>;
using PageCallHandler = std::function<void(PageCall call, PageReply reply)>;
// Whether the caller may make the call at all, judged before its arguments are read (they are
// empty here); a refusal carries the text the page gets.
using PageCallGate = std::function<core::Result<void>(PageCall const& call)>;

// The window's bridge posts each call to "<scheme>://call/<command name>".
inline constexpr std::string_view BridgeScheme = "vn-ipc";

} // namespace varnello::platform
