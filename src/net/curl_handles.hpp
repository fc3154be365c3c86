/*
 * Gives each kind of curl handle an owner that calls its matching cleanup, skipped for null. An
 * easy handle must leave its multi handle before either is cleaned up.
 */
#pragma once

#include <curl/curl.h>

#include <memory>

namespace varnello::net {

struct CurlEasyDelete {
    void operator()(CURL* easy) const noexcept { curl_easy_cleanup(easy); }
};
struct CurlMultiDelete {
    void operator()(CURLM* multi) const noexcept { curl_multi_cleanup(multi); }
};
struct CurlSlistDelete {
    void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};

using CurlEasy = std::unique_ptr<CURL, CurlEasyDelete>;
using CurlMulti = std::unique_ptr<CURLM, CurlMultiDelete>;
using CurlSlist = std::unique_ptr<curl_slist, CurlSlistDelete>;

} // namespace varnello::net
