#include "transfer/free_name.hpp"

#include <string>

namespace varnello::transfer {

namespace {

bool something_at(std::filesystem::path const& path) {
    std::error_code error;
    return std::filesystem::symlink_status(path, error).type() != std::filesystem::file_type::not_found;
}

} // namespace

std::filesystem::path numbered_variant(std::filesystem::path const& target, std::uint64_t n) {
    std::string const name = target.filename().string();
    auto const dot = name.rfind('.');
    bool const has_extension = dot != std::string::npos && dot != 0;
    std::string const stem = has_extension ? name.substr(0, dot) : name;
    std::string const extension = has_extension ? name.substr(dot) : std::string{};
    return target.parent_path() / (stem + " " + std::to_string(n) + extension);
}

std::filesystem::path first_free_path(std::filesystem::path const& target) {
    if (!something_at(target))
        return target;
    for (std::uint64_t n = 2;; ++n)
        if (auto candidate = numbered_variant(target, n); !something_at(candidate))
            return candidate;
}

} // namespace varnello::transfer
