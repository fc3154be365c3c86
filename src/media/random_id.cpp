/*
 * Draws 16 bytes from the kernel and spells each as two hexadecimal digits.
 */
#include "media/random_id.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstddef>
#include <system_error>

namespace varnello::media {

std::string random_hex_id() {
    unsigned char bytes[16];
    std::size_t filled = 0;
    while (filled < sizeof bytes) {
        // The call may deliver fewer bytes than asked or be interrupted by a signal, so each round
        // asks only for what is still lacking.
        ssize_t const got = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw std::system_error(errno, std::generic_category(), "getrandom");
        }
        filled += static_cast<std::size_t>(got);
    }
    constexpr char Digits[] = "0123456789abcdef";
    std::string id;
    id.reserve(2 * sizeof bytes);
    for (unsigned char byte : bytes) {
        // High half first: 0x3a becomes "3", then "a".
        id.push_back(Digits[byte >> 4]);
        id.push_back(Digits[byte & 0xf]);
    }
    return id;
}

} // namespace varnello::media
