/*
 * Runs the media server inside the test process and talks to it over loopback sockets, in plain
 * HTTP and TLS, comparing status lines, headers and bodies with known file contents. The fixture
 * starts a server, takes port and token from its base URL and registers one clip of 1000 bytes,
 * which most request tests build on. Requests reach content in three ways: a registered file's id,
 * a project's clip index, or a link that works once. The last kind can also be taken in memory by
 * direct calls. Tests of the caps and of slow closes build their own server, because they need
 * other options or a single lane.
 */
#include "media/media_server.hpp"

#include "core/runtime.hpp"
#include "media/raw_client.hpp"
#include "support/fuse_file.hpp"
#include "support/recording_host.hpp"
#include "support/temp_dir.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

namespace varnello {
namespace {

using testing::round_trip;

// These lines come right after the status line in the answers compared whole, so their order and
// line ends count too.
constexpr char Cors[] = "Access-Control-Allow-Origin: https://site.example\r\n"
                        "Access-Control-Expose-Headers: Content-Range, Content-Length, Accept-Ranges\r\n";

// The i / 251 term shifts the pattern as it goes on, so it doesn't repeat every 256 bytes: byte 0
// is 0, but byte 256 is (1792 + 1) & 0xff = 1. Data sent from an offset 256 bytes off therefore
// compares unequal.
std::string file_bytes(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    return bytes;
}

void write_file(std::filesystem::path const& path, std::string const& bytes) {
    std::ofstream{path, std::ios::binary} << bytes;
}

std::string status_line(std::string const& answer) {
    return answer.substr(0, answer.find("\r\n"));
}

// Searching for the line break before the name keeps "Range" from matching inside a longer name,
// and the + 2 keeps the line break that ends the last header. Without a blank line, npos + 2 wraps
// round to 1, leaving at most one character of head, so the result is "(none)".
std::string header(std::string const& answer, std::string const& name) {
    std::string const head = answer.substr(0, answer.find("\r\n\r\n") + 2);
    auto const at = head.find("\r\n" + name + ": ");
    if (at == std::string::npos)
        return "(none)";
    // Skips the line break, the name and the colon with its space: 2 + 2 characters besides the
    // name.
    auto const start = at + name.size() + 4;
    return head.substr(start, head.find("\r\n", start) - start);
}

// An answer without a blank line gives "(no head)", so a connection closed without an answer can't
// pass for an empty body.
std::string body(std::string const& answer) {
    auto const at = answer.find("\r\n\r\n");
    return at == std::string::npos ? "(no head)" : answer.substr(at + 4);
}

// Each test gets a fresh server, folder and token. Members are destroyed in reverse order, so the
// fixture lets go of server_ before the runtime, the projects map and the host it was started
// with; keep server_ declared after them.
class MediaServerTest : public ::testing::Test {
protected:
    MediaServerTest() {
        media::ServerOptions options{"https://site.example",
                                     [this](std::string const& id) -> std::optional<core::Json> {
                                         auto const found = projects_.find(id);
                                         if (found == projects_.end())
                                             return std::nullopt;
                                         return found->second;
                                     }};
        server_ = media::start_media_server(runtime_, host_, std::move(options));
        std::smatch match;
        std::string const base = server_->base();
        // A fatal gtest assertion can't be used in a constructor, so an unexpected base throws and
        // fails the test before port_ and token_ are used.
        if (!std::regex_match(base, match, std::regex{R"(https://127\.0\.0\.1:(\d+)/([0-9a-f]{32})/)"}))
            throw std::runtime_error{"unexpected base " + base};
        port_ = static_cast<std::uint16_t>(std::stoi(match[1]));
        token_ = match[2];
        write_file(dir_.path() / "clip.mp4", file_bytes(1000));
        id_ = server_->add_file((dir_.path() / "clip.mp4").string());
    }

    // Each extra header must bring its own line end; the one added last makes the blank line that
    // closes the head.
    std::string get(std::string const& target, std::string const& extra_headers = "") {
        return round_trip(port_,
                          "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra_headers + "\r\n");
    }
    std::string clip_target() const { return "/" + token_ + "/f/" + id_; }

    testing::TempDir dir_;
    testing::RecordingHost host_;
    std::map<std::string, core::Json> projects_;
    // Jobs posted through this callback run at once on the calling thread, so no event loop is
    // needed.
    core::Runtime runtime_{{}, [](std::function<void()> job) { job(); }};
    std::shared_ptr<media::MediaServer> server_;
    std::uint16_t port_ = 0;
    std::string token_;
    std::string id_;
};

TEST_F(MediaServerTest, AnswersARangeByteForByte) {
    // Both ends of a range are included: 10-19 is ten bytes, the same as substr(10, 10).
    std::string const answer = get(clip_target(), "Range: bytes=10-19\r\n");
    EXPECT_EQ(answer,
              std::string{"HTTP/1.1 206 Partial Content\r\n"} + Cors +
                  "Content-Type: video/mp4\r\nAccept-Ranges: bytes\r\nContent-Length: 10\r\n"
                  "Cache-Control: no-store\r\nConnection: close\r\nContent-Range: bytes 10-19/1000\r\n\r\n" +
                  file_bytes(1000).substr(10, 10));
    // Compares the host's whole list of actions, so the certificate must have been offered for
    // trust just once and nothing else asked.
    EXPECT_EQ(host_.actions(), std::vector<std::string>{"trust_certificate 127.0.0.1"});
}

TEST_F(MediaServerTest, FollowsTheRangeRules) {
    // A null range sends no Range header at all, which must give the whole file with 200 rather
    // than 206.
    struct Case {
        char const* range;
        char const* status;
        char const* content_range;
        char const* content_length;
    };
    // A suffix counts from the end: -200 starts at 1000 - 200 = 800, and -5000 is cut to the whole
    // file. Only the first range of a list counts, so what follows the comma may be junk. Numbers
    // may carry a plus sign, but spaces inside the range are refused. A start of 2^64 doesn't fit
    // 64 bits and is refused, while an end of 2^64 - 1 fits and is cut to 999.
    Case const cases[] = {
        {nullptr, "HTTP/1.1 200 OK", "(none)", "1000"},
        {"bytes=0-", "HTTP/1.1 206 Partial Content", "bytes 0-999/1000", "1000"},
        {"bytes=-200", "HTTP/1.1 206 Partial Content", "bytes 800-999/1000", "200"},
        {"bytes=-5000", "HTTP/1.1 206 Partial Content", "bytes 0-999/1000", "1000"},
        {"bytes=500-99999", "HTTP/1.1 206 Partial Content", "bytes 500-999/1000", "500"},
        {"bytes=0-99,200-299", "HTTP/1.1 206 Partial Content", "bytes 0-99/1000", "100"},
        {"bytes=+5-+9", "HTTP/1.1 206 Partial Content", "bytes 5-9/1000", "5"},
        {"bytes=999-999", "HTTP/1.1 206 Partial Content", "bytes 999-999/1000", "1"},
        {"bytes= 3-4 ,junk", "HTTP/1.1 206 Partial Content", "bytes 3-4/1000", "2"},
        {"bytes=-0", "HTTP/1.1 416 Range Not Satisfiable", "bytes */1000", "0"},
        {"bytes=1000-", "HTTP/1.1 416 Range Not Satisfiable", "bytes */1000", "0"},
        {"bytes=7-3", "HTTP/1.1 416 Range Not Satisfiable", "bytes */1000", "0"},
        {"items=0-9", "HTTP/1.1 416 Range Not Satisfiable", "bytes */1000", "0"},
        {"Bytes=0-9", "HTTP/1.1 416 Range Not Satisfiable", "bytes */1000", "0"},
        {"bytes=a-9", "HTTP/1.1 416 Range Not Satisfiable", "bytes */1000", "0"},
        {"bytes =0-9", "HTTP/1.1 416 Range Not Satisfiable", "bytes */1000", "0"},
        {"bytes=0 - 9", "HTTP/1.1 416 Range Not Satisfiable", "bytes */1000", "0"},
        {"bytes=-", "HTTP/1.1 416 Range Not Satisfiable", "bytes */1000", "0"},
        {"bytes=5", "HTTP/1.1 416 Range Not Satisfiable", "bytes */1000", "0"},
        {"bytes=-+", "HTTP/1.1 416 Range Not Satisfiable", "bytes */1000", "0"},
        {"bytes=--5", "HTTP/1.1 416 Range Not Satisfiable", "bytes */1000", "0"},
        {"bytes=18446744073709551616-", "HTTP/1.1 416 Range Not Satisfiable", "bytes */1000", "0"},
        {"bytes=0-18446744073709551615", "HTTP/1.1 206 Partial Content", "bytes 0-999/1000", "1000"},
    };
    std::string const bytes = file_bytes(1000);
    for (Case const& c : cases) {
        SCOPED_TRACE(c.range ? c.range : "no range");
        std::string const answer =
            get(clip_target(), c.range ? std::string{"Range: "} + c.range + "\r\n" : "");
        EXPECT_EQ(status_line(answer), c.status);
        EXPECT_EQ(header(answer, "Content-Range"), c.content_range);
        EXPECT_EQ(header(answer, "Content-Length"), c.content_length);
        if (std::string_view{c.status}.ends_with("206 Partial Content")) {
            // Skips "bytes " and lets stoul stop at the dash: "bytes 800-999/1000" gives 800. The
            // expected body is then cut from the same bytes that the fixture wrote.
            auto const start = std::stoul(header(answer, "Content-Range").substr(6));
            EXPECT_EQ(body(answer), bytes.substr(start, std::stoul(c.content_length)));
        } else if (std::string_view{c.status}.ends_with("OK")) {
            EXPECT_EQ(body(answer), bytes);
        } else {
            EXPECT_EQ(body(answer), "");
        }
    }
}

TEST_F(MediaServerTest, ReadsTheHeadAsWritten) {
    std::string const ok = "HTTP/1.1 200 OK";
    std::string const not_found = "HTTP/1.1 404 Not Found";
    std::string const target = clip_target();
    struct Case {
        std::string request;
        std::string status; // empty: closed without an answer
    };
    // Slashes before and after the target are dropped, but a doubled one in the middle isn't, and
    // a query is cut off even when it holds a slash. Method and "f" are matched with their case.
    // OPTIONS is answered whatever its path. A head of 16380 + 4 = 16384 bytes still gets an
    // answer; more than 20000 bytes without a blank line get none.
    Case const cases[] = {
        {"GET " + target + "/ HTTP/1.1\r\n\r\n", ok},
        {"GET ///" + target + "// HTTP/1.1\r\n\r\n", ok},
        {"GET " + target + "?t=5/x HTTP/1.1\r\n\r\n", ok},
        {"GET " + target + "\r\n\r\n", ok}, // no version
        {"GET /" + token_ + "//f/" + id_ + " HTTP/1.1\r\n\r\n", not_found},
        {"GET /" + token_ + "/f/" + id_ + "/x HTTP/1.1\r\n\r\n", not_found},
        {"GET /" + std::string(32, '0') + "/f/" + id_ + " HTTP/1.1\r\n\r\n", not_found},
        {"GET /" + token_ + "/F/" + id_ + " HTTP/1.1\r\n\r\n", not_found},
        {"GET  " + target + " HTTP/1.1\r\n\r\n", not_found}, // two spaces: the target is empty
        {"GET /" + token_ + "/f/" + id_ + "%2F HTTP/1.1\r\n\r\n", not_found},
        {"get " + target + " HTTP/1.1\r\n\r\n", "HTTP/1.1 405 Method Not Allowed"},
        {"POST " + target + " HTTP/1.1\r\nContent-Length: 0\r\n\r\n", "HTTP/1.1 405 Method Not Allowed"},
        {"\r\n\r\n", "HTTP/1.1 405 Method Not Allowed"},
        {"OPTIONS /wrong HTTP/1.1\r\n\r\n", "HTTP/1.1 204 No Content"},
        {"GET " + target + " HTTP/1.1\r\nX: y\r\n" + std::string(20000, 'a'), ""},
        {"GET " + target + " HTTP/1.1\r\n", ""}, // the peer stops writing before the blank line
        {std::string(16380, 'x') + "\r\n\r\n", "HTTP/1.1 405 Method Not Allowed"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.request.substr(0, 120));
        testing::RawClient client{port_};
        client.write(c.request);
        // Tells the server that no more is coming, so the case without a blank line ends here
        // instead of waiting for the rest of its head.
        client.close_writing();
        std::string const answer = client.read_all();
        // For an empty status the whole answer is compared, so a single byte sent back fails the
        // case.
        EXPECT_EQ(c.status.empty() ? answer : status_line(answer), c.status);
    }
}

TEST_F(MediaServerTest, TakesTheFirstRangeHeaderInAnyCase) {
    struct Case {
        std::string headers;
        std::string content_range;
    };
    // The name is trimmed and compared without case, and the first match wins even when a later
    // line is spelled the usual way. "Ranges" isn't taken for "Range", and a line without a colon
    // is passed over rather than ending the search.
    Case const cases[] = {
        {"rAnGe:bytes=1-2\r\nRange: bytes=5-9\r\n", "bytes 1-2/1000"},
        {" Range\t:  bytes=3-3 \t\r\n", "bytes 3-3/1000"},
        {"Ranges: bytes=1-2\r\nno colon here\r\nRange: bytes=4-4\r\n", "bytes 4-4/1000"},
        {"Range: \xc2\xa0 bytes=6-6\xe3\x80\x80\r\n", "bytes 6-6/1000"}, // Unicode white space is trimmed
        {"Origin: https://elsewhere.example\r\nRange: bytes=0-0\r\n", "bytes 0-0/1000"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.headers);
        std::string const answer = get(clip_target(), c.headers);
        EXPECT_EQ(header(answer, "Content-Range"), c.content_range);
        // The origin comes from the server's options: the case that sends another Origin header
        // gets the site's all the same.
        EXPECT_EQ(header(answer, "Access-Control-Allow-Origin"), "https://site.example");
    }
}

TEST_F(MediaServerTest, WritesTheFixedAnswersExactly) {
    EXPECT_EQ(round_trip(port_, "OPTIONS /x HTTP/1.1\r\nOrigin: https://elsewhere.example\r\n\r\n"),
              std::string{"HTTP/1.1 204 No Content\r\n"} + Cors +
                  "Access-Control-Allow-Headers: Range\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    // The length is that of the text: "read only" is 9 bytes, and "no such clip" below is 12.
    EXPECT_EQ(round_trip(port_, "DELETE " + clip_target() + " HTTP/1.1\r\n\r\n"),
              std::string{"HTTP/1.1 405 Method Not Allowed\r\n"} + Cors +
                  "Content-Type: text/plain\r\nContent-Length: 9\r\nConnection: close\r\n\r\nread only");
    // The text goes out for HEAD too.
    EXPECT_EQ(round_trip(port_, "HEAD /" + token_ + "/f/nope HTTP/1.1\r\n\r\n"),
              std::string{"HTTP/1.1 404 Not Found\r\n"} + Cors +
                  "Content-Type: text/plain\r\nContent-Length: 12\r\nConnection: close\r\n\r\nno such clip");
    // For a clip that exists, HEAD gives the file's length of 1000 but the answer ends at the
    // blank line, unlike the 404 above, which carries its text.
    EXPECT_EQ(round_trip(port_, "HEAD " + clip_target() + " HTTP/1.1\r\n\r\n"),
              std::string{"HTTP/1.1 200 OK\r\n"} + Cors +
                  "Content-Type: video/mp4\r\nAccept-Ranges: bytes\r\nContent-Length: 1000\r\n"
                  "Cache-Control: no-store\r\nConnection: close\r\n\r\n");
}

TEST_F(MediaServerTest, ServesAnEmptyFile) {
    write_file(dir_.path() / "empty.wav", "");
    std::string const target = "/" + token_ + "/f/" + server_->add_file((dir_.path() / "empty.wav").string());
    std::string const whole = get(target);
    EXPECT_EQ(status_line(whole), "HTTP/1.1 200 OK");
    EXPECT_EQ(header(whole, "Content-Length"), "0");
    EXPECT_EQ(header(whole, "Content-Type"), "audio/wav");
    EXPECT_EQ(body(whole), "");
    // An empty file has no byte 0, so even an open range from the start can't be met. The plain
    // request above gets 200 with a length of 0.
    std::string const ranged = get(target, "Range: bytes=0-\r\n");
    EXPECT_EQ(status_line(ranged), "HTTP/1.1 416 Range Not Satisfiable");
    EXPECT_EQ(header(ranged, "Content-Range"), "bytes */0");
}

TEST_F(MediaServerTest, SaysWhenARegisteredFileMoved) {
    // The id stands for the path and not for the file that was there, so renaming the file doesn't
    // carry the link along.
    std::filesystem::rename(dir_.path() / "clip.mp4", dir_.path() / "moved.mp4");
    EXPECT_EQ(body(get(clip_target())), "that clip isn't where it was");
    std::filesystem::create_directory(dir_.path() / "clip.mp4"); // a folder in its place can't be served
    EXPECT_EQ(body(get(clip_target())), "that clip isn't where it was");
    EXPECT_EQ(server_->file_path(id_), (dir_.path() / "clip.mp4").string()); // the entry stays
}

// Files served often are kept open a moment: what is served must still be what the name leads to,
// and a deleted file must not be held open for long.
TEST_F(MediaServerTest, ServesWhatTheNameLeadsToNow) {
    auto const clip = dir_.path() / "clip.mp4";
    for (int i = 0; i < 3; ++i) // the first from the pool, the others from the files at hand
        ASSERT_EQ(body(get(clip_target())), file_bytes(1000));

    // The rename puts another file under the same name. A descriptor still open on the first one
    // would go on giving its 1000 bytes, so the server has to notice that the name leads
    // elsewhere.
    write_file(dir_.path() / "next.mp4", std::string(500, 'n'));
    std::filesystem::rename(dir_.path() / "next.mp4", clip);
    EXPECT_EQ(body(get(clip_target())), std::string(500, 'n'));

    // Here the file stays the same and only its size and content change, so a size remembered from
    // the last request would promise 500 bytes where 300 are left.
    write_file(clip, std::string(300, 'r')); // rewritten in place: the same file, shorter
    EXPECT_EQ(body(get(clip_target())), std::string(300, 'r'));

    std::filesystem::remove(clip);
    EXPECT_EQ(body(get(clip_target())), "that clip isn't where it was");
    // The server runs in this process, so the files it keeps open are listed here. Linux adds
    // "(deleted)" to the link of a file whose name is gone, which covers both the clip replaced by
    // the rename and the one just removed.
    auto const held_deleted = [&] {
        for (auto const& entry : std::filesystem::directory_iterator{"/proc/self/fd"}) {
            std::error_code error;
            // A descriptor may be closed between listing and reading it; the error code turns that
            // into an empty path instead of an exception.
            auto const target = std::filesystem::read_symlink(entry.path(), error).string();
            if (target.starts_with(clip.string()) && target.ends_with("(deleted)"))
                return true;
        }
        return false;
    };
    // Looks up to 40 times with 100ms between, so the server has about four seconds to let go of
    // the files.
    for (int tries = 0; tries < 40 && held_deleted(); ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds{100});
    EXPECT_FALSE(held_deleted());
}

TEST_F(MediaServerTest, ServesProjectClips) {
    std::string const clip = (dir_.path() / "clip.mp4").string();
    core::Json const clip_entry{{"path", clip}};
    // Only entry 0 can be served: entry 1 has a path that isn't text, entry 2 isn't an object, and
    // entry 3 names a file that doesn't exist. The bad entries still take up their index.
    auto clips = core::Json::array(
        {clip_entry, core::Json{{"path", 5}}, "text", core::Json{{"path", "/no/such.mov"}}});
    projects_["p1"] = core::Json{{"clips", clips}, {"name", "x"}};
    projects_["p2"] = core::Json{{"clips", clip_entry}};
    projects_["f"] = core::Json{{"clips", core::Json::array({clip_entry})}};
    struct Case {
        std::string target;
        std::string body_start;
    };
    std::string const t = "/" + token_ + "/";
    std::string const bytes = file_bytes(1000);
    // A bad entry, an index past the end and one that isn't a number in range all answer as if
    // there were no clip; entry 3 alone says that the file is gone. Index 18446744073709551616 is
    // 2^64, which must not wrap round to 0 and serve the first clip.
    Case const cases[] = {
        {t + "p1/0", bytes},
        {t + "p1/+0", bytes},
        {t + "f/0", bytes}, // an unregistered id after "f" is tried as a project named "f"
        {t + "p1/1", "no such clip"},
        {t + "p1/2", "no such clip"},
        {t + "p1/3", "that clip isn't where it was"},
        {t + "p1/4", "no such clip"},
        {t + "p1/18446744073709551616", "no such clip"},
        {t + "p1/-1", "no such clip"},
        {t + "p2/0", "no such clip"}, // "clips" is an object
        {t + "nope/0", "no such clip"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(body(get(c.target)), c.body_start);
    }
}

TEST_F(MediaServerTest, SendsLargeBodiesWholeOverPlainAndTls) {
    // The odd 17 bytes, together with the range starting at 5, keep offsets and length off round
    // chunk sizes, so the last piece is a partial one.
    std::string const bytes = file_bytes(3 * 1024 * 1024 + 17);
    write_file(dir_.path() / "big.MOV", bytes);
    std::string const target = "/" + token_ + "/f/" + server_->add_file((dir_.path() / "big.MOV").string());
    std::string const request = "GET " + target + " HTTP/1.1\r\nRange: bytes=5-\r\n\r\n";

    std::string const plain = round_trip(port_, request);
    // The extension is written in capitals and still gives the type, so its case doesn't matter.
    EXPECT_EQ(header(plain, "Content-Type"), "video/quicktime");
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print megabytes of bytes on a mismatch.
    EXPECT_TRUE(body(plain) == bytes.substr(5));

    // Over TLS the bytes are read by the server: from the page cache where they are there, else by a
    // thread that may wait for the disk. Dropping pages from the cache (where the file system keeps
    // one) sends the reads down both ways, and mid-chunk from one to the other.
    for (off_t const evicted_from : {off_t{-1}, off_t{0}, off_t{1536 * 1024}}) {
        SCOPED_TRACE(evicted_from);
        if (evicted_from >= 0) {
            int const fd = ::open((dir_.path() / "big.MOV").c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            ::fdatasync(fd); // dirty pages stay
            ::posix_fadvise(fd, evicted_from, 0, POSIX_FADV_DONTNEED);
            ::close(fd);
        }
        std::string const secure = testing::tls_exchange(port_, host_.certificate_pem(), request);
        EXPECT_EQ(status_line(secure), "HTTP/1.1 206 Partial Content");
        // The last position is the size less one, since the end of a range is included.
        EXPECT_EQ(header(secure, "Content-Range"),
                  "bytes 5-" + std::to_string(bytes.size() - 1) + "/" + std::to_string(bytes.size()));
        EXPECT_TRUE(body(secure) == bytes.substr(5));
    }
}

// A file on a file system that isn't a local disk's (here tmpfs; in use, a network or FUSE mount whose
// reads may wait on a peer) is read on the blocking pool over plain HTTP too, never by sendfile on an
// I/O thread: the bytes arrive whole all the same.
TEST_F(MediaServerTest, SendsFilesOffTheLocalDisksWholeToo) {
    if (!std::filesystem::is_directory("/dev/shm"))
        GTEST_SKIP() << "no /dev/shm";
    testing::TempDir memory{"/dev/shm"};
    std::string const bytes = file_bytes(2 * 1024 * 1024 + 9);
    write_file(memory.path() / "clip.mp4", bytes);
    std::string const target =
        "/" + token_ + "/f/" + server_->add_file((memory.path() / "clip.mp4").string());
    // The second range is 11 bytes long and lies across 1 MiB (1048576): six bytes before it and
    // five from there on. It checks a short read over a round offset, the first range a long one.
    for (std::string const range : {"bytes=3-", "bytes=1048570-1048580"}) {
        SCOPED_TRACE(range);
        std::string const request = "GET " + target + " HTTP/1.1\r\nRange: " + range + "\r\n\r\n";
        std::string const expected = range == "bytes=3-" ? bytes.substr(3) : bytes.substr(1048570, 11);
        EXPECT_TRUE(body(round_trip(port_, request)) == expected);
        EXPECT_TRUE(body(testing::tls_exchange(port_, host_.certificate_pem(), request)) == expected);
    }
}

TEST_F(MediaServerTest, ServesHandedOverBytesOnceToGetOnly) {
    std::string const bytes = file_bytes(2 * 1024 * 1024 + 3);
    // The link is the base followed by "o/" and an id, so cutting it at path_at leaves a target
    // with the token in it.
    std::string const url = server_->add_once(bytes);
    std::string const base = server_->base();
    ASSERT_TRUE(url.starts_with(base + "o/"));
    auto const path_at = base.find("/" + token_); // where the target starts in a URL of the server
    std::string const target = url.substr(path_at);
    std::string const request = "GET " + target + " HTTP/1.1\r\nRange: bytes=5-9\r\n\r\n";

    // HEAD and OPTIONS leave the bytes where they are.
    EXPECT_EQ(status_line(round_trip(port_, "HEAD " + target + " HTTP/1.1\r\n\r\n")),
              "HTTP/1.1 404 Not Found");
    EXPECT_EQ(status_line(round_trip(port_, "OPTIONS " + target + " HTTP/1.1\r\n\r\n")),
              "HTTP/1.1 204 No Content");

    // The range is ignored and everything comes with 200: the link works once, so a partial answer
    // would lose the rest for good.
    std::string const secure = testing::tls_exchange(port_, host_.certificate_pem(), request);
    EXPECT_EQ(status_line(secure), "HTTP/1.1 200 OK");
    EXPECT_EQ(header(secure, "Content-Type"), "application/octet-stream");
    EXPECT_EQ(header(secure, "Access-Control-Allow-Origin"), "https://site.example");
    EXPECT_TRUE(body(secure) == bytes);
    // The same request again finds nothing, because the GET above used the link up; the HEAD and
    // OPTIONS before it had not.
    EXPECT_EQ(status_line(round_trip(port_, request)), "HTTP/1.1 404 Not Found");

    std::string const other = server_->add_once("plain");
    EXPECT_EQ(body(round_trip(port_, "GET " + other.substr(path_at) + " HTTP/1.1\r\n\r\n")), "plain");
}

// A range of an open file handed over: exactly its bytes, across read chunks, once, over TLS and
// plain HTTP; a file cut short after the hand-over ends the body early instead of padding it.
TEST_F(MediaServerTest, ServesAHandedOverFileRangeOnce) {
    std::string const bytes = file_bytes(3 * 1024 * 1024 + 5);
    auto const path = dir_.path() / "range.bin";
    write_file(path, bytes);
    auto const path_at = server_->base().find("/" + token_);
    // Each call opens the file anew and hands the descriptor over with the range, so the server
    // reads through that descriptor and not by the path. The result is a complete request, ready
    // for one use.
    auto const hand_over = [&](std::uint64_t offset, std::uint64_t count) {
        core::UniqueFd fd{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
        auto range = std::make_shared<core::FileBytes const>(
            core::FileBytes{std::move(fd), offset, count, path.string()});
        return "GET " + server_->add_once(std::move(range), "https://pr-7.preview.example").substr(path_at) +
               " HTTP/1.1\r\n\r\n";
    };
    // Just over 2 MiB, so the body spans several reads, and from offset 7 it also ends well before
    // the end of the file.
    std::uint64_t const count = 2 * 1024 * 1024 + 11;

    std::string const request = hand_over(7, count);
    std::string const secure = testing::tls_exchange(port_, host_.certificate_pem(), request);
    EXPECT_EQ(status_line(secure), "HTTP/1.1 200 OK");
    EXPECT_EQ(header(secure, "Content-Length"), std::to_string(count));
    EXPECT_EQ(header(secure, "Access-Control-Allow-Origin"), "https://pr-7.preview.example");
    EXPECT_TRUE(body(secure) == bytes.substr(7, count));
    EXPECT_EQ(status_line(round_trip(port_, request)), "HTTP/1.1 404 Not Found");

    // An offset of 1 over plain HTTP, through a new link, since the first was used up over TLS.
    EXPECT_TRUE(body(round_trip(port_, hand_over(1, count))) == bytes.substr(1, count));

    std::string const cut = hand_over(0, bytes.size());
    // The link was made for all 3145733 bytes and the head still says so, but the file now has
    // only 1048676. The body has to end early; filled up with zeros it would look complete to the
    // client.
    std::filesystem::resize_file(path, 1024 * 1024 + 100);
    std::string const short_secure = testing::tls_exchange(port_, host_.certificate_pem(), cut);
    EXPECT_EQ(header(short_secure, "Content-Length"), std::to_string(bytes.size()));
    EXPECT_LT(body(short_secure).size(), 1024 * 1024 + 100);
}

// Handed-over bytes taken by the page in memory rather than fetched: only by a page of the caller's
// origin (the site's when the caller gave none), once, and a link of another server's never.
TEST_F(MediaServerTest, HandsOverBytesToTheCallersPageOnce) {
    std::string const preview = "https://pr-7.preview.example";
    std::string const link = server_->add_once("preview bytes", preview);

    // A refusal must leave the link in place: the right page takes the same one just below.
    auto other = server_->take_once_link(link, "https://site.example");
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().text(), "the answer is another page's");
    auto taken = server_->take_once_link(link, preview);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->bytes, "preview bytes");
    EXPECT_FALSE(server_->take_once_link(link, preview));
    auto const path_at = server_->base().find("/" + token_);
    // Taking the bytes in memory uses up the link for HTTP as well, so one answer can't be had by
    // both ways.
    EXPECT_EQ(status_line(round_trip(port_, "GET " + link.substr(path_at) + " HTTP/1.1\r\n\r\n")),
              "HTTP/1.1 404 Not Found");

    std::string const site_link = server_->add_once("site bytes");
    // Without a caller the link belongs to the site's origin, so the preview page is refused here.
    EXPECT_FALSE(server_->take_once_link(site_link, preview));
    EXPECT_EQ(server_->take_once_link(site_link, "https://site.example")->bytes, "site bytes");

    // Leaves the bare id by cutting off the base and the two characters of "o/".
    std::string const id = server_->add_once("x").substr(server_->base().size() + 2);
    // Token and id are right in the first one, but the port is another server's. The others lack
    // the base or are empty: only a link that starts as this server's own may be taken, even when
    // its id exists.
    for (std::string const& foreign :
         {"https://127.0.0.1:1/" + token_ + "/o/" + id, "o/" + id, id, std::string{}})
        EXPECT_FALSE(server_->take_once_link(foreign, "https://site.example")) << foreign;
}

// Links the page never follows hold no more than the caps: past one, the oldest of that kind go.
TEST(OnceLinks, PastTheCapsTheOldestGo) {
    media::ServerOptions options{"https://site.example", {}};
    // Room for three answers of 1000 bytes and for two file ranges. The two caps are counted
    // apart, which the rest of the test relies on.
    options.once = {.held_bytes = 3000, .held_ranges = 2};
    media::MediaServer server{std::move(options)};
    auto const id = [](std::string const& link) { return link.substr(2); }; // no base: "o/" + id

    std::vector<std::string> bytes;
    // The fourth answer would make 4000 bytes, so "a" goes and 3000 are left.
    for (char const c : {'a', 'b', 'c', 'd'})
        bytes.push_back(id(server.add_once(std::string(1000, c))));
    EXPECT_FALSE(server.take_once(bytes[0]));

    testing::TempDir dir;
    auto const path = dir.path() / "range.bin";
    write_file(path, "range bytes");
    std::vector<std::string> ranges;
    // Weak pointers watch the ranges without keeping them alive. Once one has expired, its
    // FileBytes is destroyed and the descriptor in it closed.
    std::vector<std::weak_ptr<core::FileBytes const>> held;
    for (int i = 0; i < 3; ++i) {
        auto range = std::make_shared<core::FileBytes const>(
            core::FileBytes{core::UniqueFd{::open(path.c_str(), O_RDONLY | O_CLOEXEC)}, 0, 5, path.string()});
        held.push_back(range);
        // The range is moved in, so that this loop keeps no owner behind; a copy left here would
        // keep the first file open and fail the check below.
        ranges.push_back(id(server.add_once(std::move(range))));
    }
    EXPECT_TRUE(held[0].expired()) << "the oldest range's file is closed";
    EXPECT_FALSE(server.take_once(ranges[0]));
    EXPECT_NE(server.take_once(ranges[1])->range, nullptr);
    // Three ranges were added since, yet "b" is still there. Taking it leaves "c" and "d", 2000
    // bytes, for the next step.
    EXPECT_EQ(server.take_once(bytes[1])->bytes, std::string(1000, 'b')) << "ranges made no room in bytes";

    // An answer larger than the whole cap is kept, alone.
    std::string const big = id(server.add_once(std::string(5000, 'x')));
    EXPECT_FALSE(server.take_once(bytes[2]));
    EXPECT_FALSE(server.take_once(bytes[3]));
    // The last range outlives the large answer, since bytes push out only bytes.
    EXPECT_NE(server.take_once(ranges[2])->range, nullptr);
    EXPECT_EQ(server.take_once(big)->bytes.size(), 5000u);
}

TEST_F(MediaServerTest, LetsTheCallerOfHandedOverBytesReadThem) {
    struct Case {
        std::string caller;
        std::string allowed;
    };
    // The third caller has a line break in it, which would start a header of its own if it were
    // copied into the answer. It is treated like no caller, and the site's origin is allowed
    // instead.
    Case const cases[] = {
        {"https://pr-7.preview.example", "https://pr-7.preview.example"},
        {"", "https://site.example"},
        {"https://a.example\r\nSet-Cookie: x=1", "https://site.example"}, // not an origin
    };
    auto const path_at = server_->base().find("/" + token_);
    for (Case const& c : cases) {
        SCOPED_TRACE(c.caller);
        std::string const url = server_->add_once("bytes", c.caller);
        std::string const answer = round_trip(port_, "GET " + url.substr(path_at) + " HTTP/1.1\r\n\r\n");
        EXPECT_EQ(header(answer, "Access-Control-Allow-Origin"), c.allowed);
        EXPECT_EQ(answer.find("Set-Cookie"), std::string::npos);
        EXPECT_EQ(body(answer), "bytes");
    }
    // Files keep answering the site origin.
    EXPECT_EQ(header(get(clip_target()), "Access-Control-Allow-Origin"), "https://site.example");
}

TEST_F(MediaServerTest, SurvivesJunkAndManyClients) {
    std::string junk;
    // A fixed start value makes the junk the same in each run, so a failure can be repeated. The
    // unsigned arithmetic wraps by design, and the shift takes higher bits because the lowest ones
    // of such a generator repeat after a few steps.
    std::uint32_t x = 12345;
    for (int i = 0; i < 64; ++i) {
        junk.clear();
        for (int j = 0; j < 300; ++j) {
            x = x * 1103515245 + 12345;
            junk.push_back(static_cast<char>(x >> 16));
        }
        testing::RawClient client{port_};
        // Odd rounds end in a blank line, so the junk is read as a finished head; even rounds
        // leave the end to the closing of the connection.
        client.write(junk + (i % 2 ? "\r\n\r\n" : ""));
        client.close_writing();
        client.read_all();
    }
    // A TLS client hello that never finishes, then a plain request: the server still answers.
    {
        testing::RawClient client{port_};
        client.write("\x16\x03\x01\x00\x05junk");
        client.close_writing();
        client.read_all();
    }
    // An ordinary request after all this shows that the server itself is still running and not
    // only that the bad connections ended.
    EXPECT_EQ(status_line(get(clip_target())), "HTTP/1.1 200 OK");
}

// Closing a file on a FUSE mount waits for the daemon's answer (a network mount's close may wait on
// its server likewise), so it must not happen on the I/O thread: the other connections there would
// wait with it. One lane, so that both connections share it.
TEST(MediaServerLaneTest, ClosesFilesOffTheLocalDisksOffTheIoThread) {
    using namespace std::chrono_literals;
    std::string const bytes = file_bytes(100 * 1000);
    testing::FuseFile fuse{bytes, 1500ms};
    if (!fuse.mounted())
        GTEST_SKIP() << "no FUSE mount here (needs root and /dev/fuse)";
    testing::TempDir dir;
    write_file(dir.path() / "near.mp4", "near bytes");
    testing::RecordingHost host;
    // With a second lane the two connections might land on different threads, and a blocked one
    // would go unnoticed.
    core::Runtime runtime{{.lanes = 1}, [](std::function<void()> job) { job(); }};
    auto const server = media::start_media_server(runtime, host, {"https://site.example", {}});
    std::string const base = server->base();
    std::smatch match;
    // The second group holds the token with both its slashes, so "f/" and an id can be added to it
    // directly.
    ASSERT_TRUE(std::regex_match(base, match, std::regex{R"(https://127\.0\.0\.1:(\d+)(/[0-9a-f]{32}/))"}));
    auto const port = static_cast<std::uint16_t>(std::stoi(match[1]));
    std::string const near = "GET " + std::string{match[2]} + "f/" +
                             server->add_file((dir.path() / "near.mp4").string()) + " HTTP/1.1\r\n\r\n";

    std::string const far_file =
        "GET " + std::string{match[2]} + "f/" + server->add_file(fuse.path().string()) + " HTTP/1.1\r\n\r\n";
    // Hands over an open descriptor on the slow mount, so that its close is left to the server
    // once the body is sent. This is the second way by which a far file is closed, besides the
    // registered one.
    auto const far_range = [&] {
        core::UniqueFd fd{::open(fuse.path().c_str(), O_RDONLY | O_CLOEXEC)};
        auto range = std::make_shared<core::FileBytes const>(
            core::FileBytes{std::move(fd), 0, bytes.size(), fuse.path().string()});
        // The base ends with the token part, so its size less that part's length is where the
        // target starts in the link.
        return "GET " + server->add_once(std::move(range)).substr(base.size() - match[2].length()) +
               " HTTP/1.1\r\n\r\n";
    };
    // Both requests are built before the loop starts; the one made by far_range holds a link that
    // works once and is sent once.
    for (std::string const& far : {far_file, far_range()}) {
        SCOPED_TRACE(far);
        // The whole body, without waiting for the close that follows it.
        testing::RawClient client{port};
        client.write(far);
        std::string answer;
        char chunk[65536];
        // Counts the body instead of reading until the connection ends: that end may come only
        // after the slow close, and waiting for it would hide what the test looks for.
        while (answer.find("\r\n\r\n") == std::string::npos || body(answer).size() < bytes.size()) {
            ssize_t const got = ::recv(client.fd(), chunk, sizeof chunk, 0);
            // An early end or an error stops the test here, where the loop would otherwise go
            // round without getting any further.
            ASSERT_GT(got, 0);
            answer.append(chunk, static_cast<std::size_t>(got));
        }
        EXPECT_TRUE(body(answer) == bytes);
        auto const started = std::chrono::steady_clock::now();
        EXPECT_EQ(body(round_trip(port, near)), "near bytes");
        // 750ms is half of the 1500ms given to the FUSE file, so a near request that had to wait
        // for the far close would be too late, while an ordinary one has plenty of room.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 750ms);
    }
}

} // namespace
} // namespace varnello
