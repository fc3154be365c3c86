#pragma once

#include "core/error.hpp"
#include "net/exchange.hpp"
#include "net/http_client.hpp"

#include <memory>

namespace varnello::net {

// A curl handle set up for `request` in a fresh exchange: its headers checked, its protocols limited
// to http and https, its callbacks and limits in place. Nothing is opened yet.
core::Result<std::shared_ptr<Exchange>> prepare_exchange(HttpRequest const& request);

} // namespace varnello::net
