#pragma once

#include <string>
#include <string_view>

namespace varnello::testing {

// `text` between double quotes. Built by appending: GCC 12 at -O2 warns wrongly (-Wrestrict) about
// "\"" + text + "\"".
inline std::string quoted(std::string_view text) {
    return std::string{'"'}.append(text).append(1, '"');
}

} // namespace varnello::testing
