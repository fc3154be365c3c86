#pragma once

#include "core/answer.hpp"
#include "core/error.hpp"

#include <string_view>

namespace varnello::shell {

// The open-source list made at build time from the components this build links: compact JSON with
// one final line feed.
extern std::string_view const open_source_list;

// The product version, "0.3.5".
core::Result<core::Answer> vn_version();
// The components, an empty "native", the "npm" list and the version, keys in that order.
core::Result<core::Answer> vn_about();

} // namespace varnello::shell
