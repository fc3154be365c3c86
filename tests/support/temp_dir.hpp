#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace varnello::testing {

// A fresh folder under the system's temporary folder (or `under`), removed with everything in it
// afterwards.
class TempDir {
public:
    explicit TempDir(std::filesystem::path const& under = std::filesystem::temp_directory_path()) {
        std::string pattern = (under / "varnello-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::filesystem::filesystem_error("mkdtemp",
                                                    std::error_code{errno, std::generic_category()});
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(TempDir const&) = delete;
    TempDir& operator=(TempDir const&) = delete;

    std::filesystem::path const& path() const { return path_; }

private:
    std::filesystem::path path_;
};

} // namespace varnello::testing
