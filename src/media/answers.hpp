#pragma once

#include "media/byte_range.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace varnello::media {

// The two lines every answer carries, naming the one origin allowed to read it.
std::string cross_origin_block(std::string_view site_origin);

std::string preflight_answer(std::string_view cross_origin);
// A whole answer with a plain-text body, for 404 and 405.
std::string error_answer(std::string_view status, std::string_view text, std::string_view cross_origin);
std::string unsatisfiable_answer(std::uint64_t length_bytes, std::string_view cross_origin);

// The head of a file answer: 200 without `span`, 206 with it.
std::string file_answer_head(std::string_view cross_origin, std::string_view content_type,
                             std::uint64_t count_bytes, std::optional<ByteSpan> span,
                             std::uint64_t length_bytes);

} // namespace varnello::media
