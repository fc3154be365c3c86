#pragma once

#include "core/error.hpp"
#include "core/json.hpp"

#include <glib.h>

#include <string>
#include <string_view>

namespace varnello::platform::gtk {

// The most argument text a command can use: a project document is at most 16 MiB of JSON, and the
// page may spell characters out; a save's base64 bytes fit too. Bodies past this are not read on.
inline constexpr gsize MaxBodyBytes = gsize{64} << 20;

// The refusal of arguments past MaxBodyBytes.
std::string too_large(std::string const& name);

// A call's arguments from its JSON text; no text means none. The failure is the page's text.
core::Result<core::Json> call_args(std::string const& name, std::string_view text);

} // namespace varnello::platform::gtk
