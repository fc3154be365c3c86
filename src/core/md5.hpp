#pragma once

#include <memory>
#include <span>
#include <string>

namespace varnello::core {

// Streaming MD5 (the published algorithm, through OpenSSL). Not thread-safe; one owner at a time.
class Md5 {
public:
    Md5();
    ~Md5();
    Md5(Md5&&) noexcept;
    Md5& operator=(Md5&&) noexcept;

    void update(std::span<char const> bytes);
    // 32 lowercase hexadecimal digits of everything fed since the last reset; then starts afresh.
    std::string finish();
    void reset();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The digest of one buffer, as 32 lowercase hexadecimal digits.
std::string md5_hex(std::span<char const> bytes);

} // namespace varnello::core
