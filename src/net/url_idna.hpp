#pragma once

#include "core/error.hpp"

#include <string>
#include <string_view>

namespace varnello::net::detail {

// UTS #46 ToASCII with the options of the WHATWG URL Standard's "domain to ASCII" (beStrict false):
// nontransitional, CheckBidi and CheckJoiners on, CheckHyphens, UseSTD3ASCIIRules and VerifyDnsLength
// off. domain is UTF-8 and has a non-ASCII byte; invalid UTF-8 counts as U+FFFD and fails.
core::Result<std::string> unicode_domain_to_ascii(std::string_view domain);

} // namespace varnello::net::detail
