#pragma once

#include "core/error.hpp"
#include "platform/gtk/gobject_ptr.hpp"

#include <webkit2/webkit2.h>

#include <string>

namespace varnello::platform::gtk {

// The engine's context for the program's one web view. Its cache, HSTS list, cookies and storage live
// under the program's own folders ($XDG_DATA_HOME/app.varnello.desktop/webkit and
// $XDG_CACHE_HOME/app.varnello.desktop/webkit), not in folders named after the executable. Main thread.
GObjectPtr<WebKitWebContext> make_web_context();

// Lets the context's web views trust a certificate (PEM) for one host, for loopback servers of our own.
core::Result<void> trust_certificate_in(WebKitWebContext* context, std::string const& pem,
                                        std::string const& host);

} // namespace varnello::platform::gtk
