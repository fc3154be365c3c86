#include "platform/headless/driver.hpp"

#include <csignal>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <iostream>
#include <span>

int main(int argc, char** argv) {
    // A reader that goes away must not kill the driver in the middle of a command.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        return varnello::platform::headless::run_driver(
            std::span<char* const>{argv, static_cast<std::size_t>(argc)}, std::cin, STDOUT_FILENO);
    } catch (std::exception const& e) {
        std::cerr << "varnello-headless: " << e.what() << "\n";
        return 1;
    }
}
