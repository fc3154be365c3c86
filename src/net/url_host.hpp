#pragma once

#include "core/error.hpp"
#include "net/url.hpp"

#include <string>
#include <string_view>

namespace varnello::net::detail {

// The host parser: appends the serialised host to out. An opaque host is that of a non-special URL.
core::Result<HostKind> parse_host(std::string_view input, bool is_opaque, std::string& out);

} // namespace varnello::net::detail
