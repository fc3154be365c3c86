/*
 * Builds HTTP/1.1 answers as plain strings; nothing here sends them. The lines made by
 * cross_origin_block are handed to the other functions, which paste them unchanged right after the
 * status line, so that block has to end in its own line break. Each answer says Connection: close,
 * so a connection carries one answer.
 */
#include "media/answers.hpp"

namespace varnello::media {

std::string cross_origin_block(std::string_view site_origin) {
    std::string block = "Access-Control-Allow-Origin: ";
    block.append(site_origin);
    block.append("\r\nAccess-Control-Expose-Headers: Content-Range, Content-Length, Accept-Ranges\r\n");
    return block;
}

std::string preflight_answer(std::string_view cross_origin) {
    std::string answer = "HTTP/1.1 204 No Content\r\n";
    answer.append(cross_origin);
    // A Range header can make a browser ask before it fetches; this line lets the real request
    // carry it.
    answer.append("Access-Control-Allow-Headers: Range\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return answer;
}

std::string error_answer(std::string_view status, std::string_view text, std::string_view cross_origin) {
    std::string answer = "HTTP/1.1 ";
    answer.append(status).append("\r\n").append(cross_origin);
    answer.append("Content-Type: text/plain\r\nContent-Length: ").append(std::to_string(text.size()));
    answer.append("\r\nConnection: close\r\n\r\n").append(text);
    return answer;
}

std::string unsatisfiable_answer(std::uint64_t length_bytes, std::string_view cross_origin) {
    std::string answer = "HTTP/1.1 416 Range Not Satisfiable\r\n";
    answer.append(cross_origin);
    answer.append("Content-Range: bytes */").append(std::to_string(length_bytes));
    answer.append("\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return answer;
}

// `count_bytes` is the size of the body and `length_bytes` that of the whole file, which shows
// only in Content-Range. For bytes 0 to 99 of a 1000-byte file they are 100 and 1000, giving
// Content-Length: 100 and Content-Range: bytes 0-99/1000.
std::string file_answer_head(std::string_view cross_origin, std::string_view content_type,
                             std::uint64_t count_bytes, std::optional<ByteSpan> span,
                             std::uint64_t length_bytes) {
    std::string head = span ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n";
    head.append(cross_origin);
    head.append("Content-Type: ").append(content_type);
    head.append("\r\nAccept-Ranges: bytes\r\nContent-Length: ").append(std::to_string(count_bytes));
    head.append("\r\nCache-Control: no-store\r\nConnection: close\r\n");
    if (span) {
        head.append("Content-Range: bytes ").append(std::to_string(span->start)).append("-");
        head.append(std::to_string(span->end))
            .append("/")
            .append(std::to_string(length_bytes))
            .append("\r\n");
    }
    head.append("\r\n");
    return head;
}

} // namespace varnello::media
