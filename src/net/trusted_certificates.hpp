#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>

namespace varnello::net {

// The certificates given to trust_certificate so far, one after another; nothing when there are none.
std::shared_ptr<std::string const> trusted_pem();

// curl's TLS context hook: adds the certificates of `pem` (a std::string) to the store that already
// holds the system's.
CURLcode add_trusted(CURL* easy, void* ssl_ctx, void* pem);

} // namespace varnello::net
