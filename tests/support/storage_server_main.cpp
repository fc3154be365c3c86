// The test storage server as its own process, for tests that kill or restart the other side:
//   storage-server [--port N] [--root DIR] [--discard]
// Prints "port N" once listening and serves until its standard input closes.
#include "support/storage_server.hpp"

#include <csignal>
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <string_view>

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    varnello::testing::StorageServer::Options options;
    for (int i = 1; i < argc; ++i) {
        std::string_view const arg = argv[i];
        if (arg == "--port" && i + 1 < argc) {
            options.port = static_cast<std::uint16_t>(std::stoi(argv[++i]));
        } else if (arg == "--root" && i + 1 < argc) {
            options.root = argv[++i];
        } else if (arg == "--discard") {
            // A sink for benchmarks: no record, no digest, bodies dropped.
            options.keep_bodies = false;
            options.digests = false;
            options.record = false;
        } else {
            std::cerr << "usage: storage-server [--port N] [--root DIR] [--discard]\n";
            return 2;
        }
    }
    try {
        varnello::testing::StorageServer server{options};
        std::cout << "port " << server.port() << std::endl;
        std::string ignored;
        while (std::getline(std::cin, ignored)) {
        }
    } catch (std::exception const& e) {
        std::cerr << "storage-server: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
