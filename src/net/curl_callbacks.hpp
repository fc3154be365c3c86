#pragma once

#include <curl/curl.h>

#include <cstddef>

// curl's callbacks for one request; `user` is its Exchange, and they run on the client's thread.
namespace varnello::net {

size_t on_header(char* data, size_t size, size_t n, void* user);
size_t on_write(char* data, size_t size, size_t n, void* user);
size_t on_read(char* buffer, size_t size, size_t count, void* user);
int on_seek(void* user, curl_off_t offset, int origin);
int on_socket_options(void* user, curl_socket_t socket, curlsocktype purpose);
curl_socket_t open_socket(void* user, curlsocktype purpose, curl_sockaddr* address);

} // namespace varnello::net
