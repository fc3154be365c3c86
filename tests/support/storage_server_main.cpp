// The test storage server as its own process, for tests that kill or restart the other side and for
// a site developer's own page. Prints "port N" once listening and serves until its standard input
// closes.
#include "support/storage_server.hpp"

#include <csignal>
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view Usage = R"(usage: storage-server [--port N] [--root DIR] [--discard]
  --port N     listen on 127.0.0.1:N (default: a free port)
  --root DIR   GET serves the files under DIR; a whole PUT body is written to its path there
  --discard    PUT bodies are hashed and dropped, never written
PUT answers 200 with ETag "<md5 of the body>" and X-Body-MD5. GET serves DIR and /gen/N (N generated
bytes), honouring one "Range: bytes=a-b" with 206. Query markers make a request misbehave:
  status=N            answer N (after reading a PUT's body); errbody=N gives it a body of N characters,
                      location=URL a Location header
  etag=V              answer ETag V
  length=none         GET: no Content-Length; the body ends when the connection closes
  total=N             GET: a Content-Range that states N as the file's length
  fault=drop          close right after the request head
  fault=stall         read the head, then never answer
  fault=close-after:N GET: head plus N body bytes, then close; PUT: read N body bytes, then close
  fault=stall-after:N the same, then hang instead of closing
  fault=ignore-range  answer 200 with the whole content
  fault=wrong-range   answer 206 for the range one byte further on than asked
  fault=slow:MS       send the body in 64 KiB steps, MS milliseconds apart
  fault=close-if-reused  on a connection that served a request before: read the body, close unanswered
  fault=hold          read the head, then answer nothing until the client closes
)";

} // namespace

int main(int argc, char** argv) {
    // With SIGPIPE ignored, a write to a connection the client has already closed fails with an
    // error instead of ending the whole process.
    std::signal(SIGPIPE, SIG_IGN);
    varnello::testing::StorageServer::Options options;
    // Bodies are hashed as they arrive and never held: the memory stays flat however much is sent.
    options.keep_bodies = false;
    options.record = false;
    options.store_puts = true;
    // Arguments are taken left to right, so a repeated --port or --root overrides the earlier one.
    // An option that needs a value but comes last fails its i + 1 check, matches no later branch
    // and ends in the usage text with exit code 2.
    for (int i = 1; i < argc; ++i) {
        std::string_view const arg = argv[i];
        if (arg == "--port" && i + 1 < argc) {
            options.port = static_cast<std::uint16_t>(std::stoi(argv[++i]));
        } else if (arg == "--root" && i + 1 < argc) {
            options.root = argv[++i];
        } else if (arg == "--discard") {
            options.store_puts = false;
        } else if (arg == "--help") {
            std::cout << Usage;
            return 0;
        } else {
            std::cerr << Usage;
            return 2;
        }
    }
    try {
        varnello::testing::StorageServer server{options};
        // std::endl flushes as well as ending the line. Standard output to a pipe is
        // block-buffered, so without the flush a parent waiting for the port would get nothing
        // while this process blocks on its input.
        std::cout << "port " << server.port() << std::endl;
        std::string ignored;
        // The main thread only waits here and throws away whatever lines arrive. End of input also
        // comes when a parent dies and its end of the pipe closes, so a killed test run leaves no
        // server behind. The server is destroyed on leaving the try block.
        while (std::getline(std::cin, ignored)) {
        }
    } catch (std::exception const& e) {
        std::cerr << "storage-server: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
