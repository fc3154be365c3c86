#pragma once

#include <filesystem>
#include <string>

namespace varnello::testing {

// 2,000 empty folders: walking them is all the work (a walk is still going shortly after it starts),
// and a stat or locate over them answers nothing.
inline void make_wide_tree(std::filesystem::path const& root) {
    for (int i = 0; i < 40; ++i)
        for (int j = 0; j < 50; ++j)
            std::filesystem::create_directories(root / std::to_string(i) / std::to_string(j));
}

} // namespace varnello::testing
