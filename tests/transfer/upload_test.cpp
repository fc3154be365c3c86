/*
 * Runs piece uploads and range reads against a local storage server and compares answer texts,
 * digests and what the server received. Most calls go through dispatcher_, which replies through a
 * callback that the helpers turn into a blocking call; put_quickly_silenced calls vn_put directly
 * instead, to shorten its silence limit. Uploads register and report progress in live_, where
 * abort finds them, and many tests check that both are gone afterwards. The query of the target
 * URL tells the server which status, ETag or fault to produce.
 */
#include "core/live.hpp"
#include "core/md5.hpp"
#include "core/runtime.hpp"
#include "shell/dispatch.hpp"
#include "support/quoted.hpp"
#include "support/recording_host.hpp"
#include "support/storage_server.hpp"
#include "support/temp_dir.hpp"
#include "transfer/read_range.hpp"
#include "transfer/upload.hpp"

#include <chrono>
#include <fstream>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace varnello::transfer {
namespace {

using namespace std::chrono_literals;
using core::Json;

// Piece uploads and range reads through the same dispatcher the window and the driver use.
class UploadTest : public ::testing::Test {
protected:
    UploadTest() {
        file_ = (dir_.path() / "clip.mxf").string();
        content_.resize(3 * 1024 * 1024 + 12345);
        // The byte depends on its position, so a range taken one byte off gives different content
        // and a different digest. Byte 0 is 0; byte 1 is 7919 >> 3 = 989, whose low eight bits are
        // 221.
        for (std::size_t i = 0; i < content_.size(); ++i)
            content_[i] = static_cast<char>((i * 7919) >> 3);
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before a test reads it.
        std::ofstream{file_, std::ios::binary}.write(content_.data(),
                                                     static_cast<std::streamsize>(content_.size()));
    }

    // Blocks the test thread until the command replies. The callback holds a reference to the
    // local promise, which works because get() does not return before the reply is set; a command
    // that never replied would hang the test here.
    core::Result<core::Answer> call(std::string const& name, Json args) {
        std::promise<core::Result<core::Answer>> reply;
        auto future = reply.get_future();
        dispatcher_.dispatch(site_, name, std::move(args),
                             [&](core::Result<core::Answer> result) { reply.set_value(std::move(result)); });
        return future.get();
    }

    // The defaults every test starts from; a test that needs another path, URL or premd5
    // overwrites the field in the returned object.
    Json put_args(std::uint64_t offset, std::uint64_t len, std::string const& target,
                  Json headers = Json::object()) {
        return {{"key", "piece-1"},           {"path", file_},
                {"offset", offset},           {"len", len},
                {"url", server_.url(target)}, {"headers", std::move(headers)}};
    }

    // Answers the put's result object, or "error: <text>".
    std::string put(Json args) {
        auto const result = call("vn_put", std::move(args));
        return result ? result->body : "error: " + result.error().text();
    }

    // vn_put with a silence limit of one second, outside the dispatcher; answered as `put` does.
    std::string put_quickly_silenced(std::string const& target) {
        std::promise<core::Result<core::Answer>> done;
        PieceUpload piece{.key = "piece-1",
                          .path = file_,
                          .offset = 0,
                          .len = content_.size(),
                          .url = server_.url(target),
                          .headers = Json::object()};
        // The lambda object is gone once spawn returns, while its coroutine may still be running.
        // It therefore captures nothing and takes what it needs as parameters, which are kept in
        // the coroutine frame. The pointer to done stays valid because this function waits for the
        // result below.
        runtime_.spawn([](UploadTest* self, PieceUpload piece,
                          std::promise<core::Result<core::Answer>>* done) -> asio::awaitable<void> {
            done->set_value(co_await vn_put(self->live_, self->runtime_, std::move(piece), {1s}));
        }(this, std::move(piece), &done));
        auto const result = done.get_future().get();
        return result ? result->body : "error: " + result.error().text();
    }

    std::string md5_of(std::uint64_t offset, std::uint64_t len) const {
        return core::md5_hex(std::string_view{content_}.substr(offset, len));
    }

    // Builds the expected answer as text, so the order of the assignments counts as well as the
    // values: status, etag, md5, body.
    static std::string result(int status, std::string const& etag, std::string const& md5,
                              std::string const& body) {
        core::OrderedJson object;
        object["status"] = status;
        object["etag"] = etag;
        object["md5"] = md5;
        object["body"] = body;
        return core::to_text(object);
    }

    // Call this only after the reply has arrived: a running upload still has its registration and
    // perhaps a progress entry.
    void expect_nothing_left() {
        EXPECT_EQ(core::busy_flags(live_), 0);
        EXPECT_TRUE(live_.progress.get().empty());
    }

    // The order of these members matters. context_ is built from live_, host_, runtime_ and the
    // folder, and dispatcher_ from context_, so they come last. Destruction runs the other way, so
    // runtime_ goes before the live_, host_ and server_ its coroutines work with.
    testing::TempDir dir_;
    std::string file_;
    std::string content_;
    testing::StorageServer server_;
    testing::RecordingHost host_;
    core::Live live_;
    // Jobs meant for the main thread run in place on the thread that posts them. The test thread
    // runs no loop and is often blocked in get(), so a queued job would never be run.
    core::Runtime runtime_{{}, [](std::function<void()> job) { job(); }};
    shell::Context context_{live_, host_, runtime_, dir_.path()};
    shell::Dispatcher dispatcher_{context_,
                                  shell::site_capability("https://varnello.app", "preview.varnello.app")};
    shell::Caller const site_{"main", "https://varnello.app"};
};

TEST_F(UploadTest, SendsTheRangeAndAnswersStatusEtagAndDigest) {
    std::uint64_t const offset = 1000;
    std::uint64_t const len = 2 * 1024 * 1024 + 777; // three chunks, the last one short
    EXPECT_EQ(put(put_args(offset, len, "/bucket/clip?X-Sig=a%2Fb", {{"x-amz-acl", "private"}})),
              result(200, testing::quoted(md5_of(offset, len)), md5_of(offset, len), ""));
    auto const seen = server_.requests().at(0);
    EXPECT_EQ(seen.method, "PUT");
    // The signature's %2F must arrive as sent; decoding it to a slash would change the signed URL.
    EXPECT_EQ(seen.target, "/bucket/clip?X-Sig=a%2Fb");
    EXPECT_EQ(seen.header("content-length"), std::to_string(len));
    EXPECT_EQ(seen.header("x-amz-acl"), "private");
    EXPECT_EQ(seen.header("x-part-md5"), "");
    // Compared inside EXPECT_TRUE so that a mismatch doesn't print two megabytes of binary data.
    EXPECT_TRUE(seen.body == content_.substr(offset, len));
    expect_nothing_left();
}

// The page supplies the same header itself. With premd5 the computed digest replaces the page's
// value; without it the page's value goes through untouched.
TEST_F(UploadTest, Premd5SendsTheDigestInItsHeader) {
    auto args = put_args(5, 100, "/p", {{"X-Part-MD5", "page's own"}, {"a", "1"}});
    args["premd5"] = true;
    EXPECT_EQ(put(args), result(200, testing::quoted(md5_of(5, 100)), md5_of(5, 100), ""));
    EXPECT_EQ(server_.requests().at(0).header("x-part-md5"), md5_of(5, 100));
    args["premd5"] = nullptr;
    put(args);
    EXPECT_EQ(server_.requests().at(1).header("x-part-md5"), "page's own") << "null premd5 is false";
}

TEST_F(UploadTest, LengthsOutsideTheRangeFailBeforeRegistering) {
    // The two lengths just outside the limits: 67108865 is 64 * 1024 * 1024 + 1.
    for (std::uint64_t const len : {std::uint64_t{0}, std::uint64_t{67108865}}) {
        EXPECT_EQ(put(put_args(0, len, "/p")), "error: a part is between 1 and 67108864 bytes");
    }
    // The first registration would get number 1, so a counter still at 0 shows that the length is
    // checked before anything is registered.
    EXPECT_EQ(live_.core.get().next_id, 0u);
    EXPECT_TRUE(server_.requests().empty());
}

TEST_F(UploadTest, TheLargestPieceIsAccepted) {
    std::string const big = (dir_.path() / "big").string();
    std::ofstream{big}.close();
    // Growing an empty file fills it with zero bytes, so the expected digest can be computed from
    // a string of 67108864 zeros.
    std::filesystem::resize_file(big, 64 * 1024 * 1024);
    auto args = put_args(0, 67108864, "/p");
    args["path"] = big;
    auto const answer = put(args);
    std::string const zeros_md5 = core::md5_hex(std::string(67108864, '\0'));
    EXPECT_EQ(answer, result(200, testing::quoted(zeros_md5), zeros_md5, ""));
    EXPECT_EQ(server_.requests().at(0).body_bytes, 67108864u);
}

// The same file failure reads differently depending on when it happens. With premd5 the file is
// read for its digest before the request goes out, so the error stands alone. Without it, a range
// that runs out is noticed while the body is being sent, and the file error becomes the cause
// behind a dropped connection. A file that can't be opened gives the same text either way.
TEST_F(UploadTest, FileFailuresCarryTheirTexts) {
    auto const size = content_.size();
    auto missing = put_args(0, 10, "/p");
    missing["path"] = file_ + ".gone";
    auto missing_pre = missing;
    missing_pre["premd5"] = true;
    // Asks for 20 bytes where 10 are left, so the read starts well and then meets the end of the
    // file.
    auto past_end_pre = put_args(size - 10, 20, "/p");
    past_end_pre["premd5"] = true;

    struct Case {
        char const* what;
        Json args;
        std::string expected;
    } const cases[] = {
        {"missing file", missing,
         "error: couldn't open " + file_ + ".gone: No such file or directory (os error 2)"},
        {"missing file, premd5", missing_pre,
         "error: couldn't open " + file_ + ".gone: No such file or directory (os error 2)"},
        {"offset no file can have", put_args(std::uint64_t{1} << 63, 10, "/p"),
         "error: Invalid argument (os error 22)"},
        {"range past the end, premd5", past_end_pre, "error: couldn't read " + file_ + ": early eof"},
        {"range past the end", put_args(size - 10, 20, "/p"),
         "error: the connection dropped: error sending the request body \u2190 couldn't read " + file_ +
             ": early eof"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(put(c.args), c.expected);
        expect_nothing_left();
    }
}

TEST_F(UploadTest, RefusalsAreAnswersWithTheStartOfTheirBody) {
    auto const answer = call("vn_put", put_args(0, 4096, "/p?status=403&errbody=5000"));
    ASSERT_TRUE(answer.has_value()) << answer.error().text();
    auto const object = *core::parse_json(answer->body);
    EXPECT_EQ(object["status"], 403);
    EXPECT_EQ(object["md5"], md5_of(0, 4096));
    // The limit counts characters, not bytes, so "é" is never split. One cycle is 6 characters in
    // 7 bytes, and 2000 / 6 gives 333 full cycles. The 2 characters left over stop before "é", the
    // fourth of its cycle, so nothing is added: 2000 + 333 = 2333.
    auto const body = object["body"].get<std::string>();
    // The server's body cycles "<Eréo>" where "é" takes two bytes: 2000 characters are 2333 bytes.
    EXPECT_EQ(body.size(), 2000u + 2000u / 6 + (2000 % 6 > 3 ? 1 : 0));
    EXPECT_TRUE(body.starts_with("<Er\xc3\xa9o><Er"));

    EXPECT_EQ(put(put_args(0, 10, "/p?status=503")), result(503, "", md5_of(0, 10), ""));
    // The lone byte E9 can't stand in the JSON answer as text, so the etag comes back empty and
    // the upload still succeeds. In the next case a weak tag with a tab inside is kept as it is.
    EXPECT_EQ(put(put_args(0, 10, "/p?etag=%22a%E9b%22")), result(200, "", md5_of(0, 10), ""));
    EXPECT_EQ(put(put_args(0, 10, "/p?etag=W/%22x%09y%22")), result(200, "W/\"x\ty\"", md5_of(0, 10), ""));
    expect_nothing_left();
}

TEST_F(UploadTest, HeadersThatCouldBreakTheRequestAreRefused) {
    // A space in a name, a line break that would start a second header, and a zero byte in a
    // value. The last string is given its length, as it would otherwise end at the zero byte.
    for (auto const& headers : {Json{{"Bad Name", "v"}}, Json{{"X-Ok", "v\r\nX-Injected: 1"}},
                                Json{{"X-Ok", std::string{"v\0w", 3}}}}) {
        SCOPED_TRACE(headers.dump());
        auto const answer = put(put_args(0, 10, "/p", headers));
        EXPECT_TRUE(answer.starts_with("error: the connection dropped: invalid header")) << answer;
    }
    EXPECT_TRUE(server_.requests().empty());
    expect_nothing_left();
}

TEST_F(UploadTest, UnreachableStorageIsAConnectionDrop) {
    auto args = put_args(0, 10, "/p");
    args["url"] = "http://127.0.0.1:1/p";
    auto const answer = put(args);
    EXPECT_TRUE(answer.starts_with("error: the connection dropped: ")) << answer;
    // The cause after the arrow is worded by the system, so only its presence is checked.
    EXPECT_NE(answer.find(" \u2190 "), std::string::npos) << answer;
    expect_nothing_left();
}

// A storage host that never reads the body, stops reading it, or takes it and never answers.
TEST_F(UploadTest, AStorageHostThatFallsSilentIsAConnectionDrop) {
    // The last target accepts content_.size() bytes, the whole body, so there the silence falls
    // while the client waits for the answer rather than while it sends.
    for (auto const& target : {std::string{"/p?fault=stall"}, std::string{"/p?fault=stall-after:65536"},
                               "/p?fault=stall-after:" + std::to_string(content_.size())}) {
        SCOPED_TRACE(target);
        EXPECT_EQ(put_quickly_silenced(target),
                  "error: the connection dropped: nothing moved either way for 1 s");
        expect_nothing_left();
    }
}

TEST_F(UploadTest, AbortWhileStreamingCancelsAndLeavesNothing) {
    std::promise<core::Result<core::Answer>> reply;
    auto future = reply.get_future();
    // Dispatched without waiting, unlike call(), because the abort has to be sent while this
    // upload is still open.
    dispatcher_.dispatch(site_, "vn_put", put_args(0, content_.size(), "/p?fault=stall-after:1000"),
                         [&](core::Result<core::Answer> result) { reply.set_value(std::move(result)); });
    // Wait until the body is streaming: its progress shows.
    auto const deadline = std::chrono::steady_clock::now() + 5s;
    while (live_.progress.get().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    ASSERT_FALSE(live_.progress.get().empty());
    // The server stops reading after 1000 bytes, so the upload must still be pending here;
    // otherwise the abort would have nothing to cancel.
    EXPECT_EQ(future.wait_for(100ms), std::future_status::timeout);

    ASSERT_TRUE(call("vn_abort", {{"key", "piece-1"}}).has_value());
    auto const aborted_at = std::chrono::steady_clock::now();
    ASSERT_EQ(future.wait_for(2s), std::future_status::ready);
    // The abort has to wake the stalled transfer itself; an upload that merely ran into its
    // silence limit would take far longer.
    EXPECT_LT(std::chrono::steady_clock::now() - aborted_at, 100ms);
    auto const result = future.get();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().text(), "cancelled");
    expect_nothing_left();
}

TEST_F(UploadTest, AResentBodyIsDigestedAfresh) {
    // The second piece goes out on the kept-alive connection, which the server then drops unanswered;
    // the client resends it from the start on a new connection.
    std::uint64_t const len = 2 * 1024 * 1024 + 5;
    EXPECT_EQ(put(put_args(0, 10, "/warm")), result(200, testing::quoted(md5_of(0, 10)), md5_of(0, 10), ""));
    // The digest has to start over with the second attempt. Carried on from the first, it would
    // cover the range twice and differ from md5_of(7, len).
    EXPECT_EQ(put(put_args(7, len, "/p?fault=close-if-reused")),
              result(200, testing::quoted(md5_of(7, len)), md5_of(7, len), ""));
    auto const seen = server_.requests();
    // The warm-up, the attempt that was dropped, and the resend.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[1].body_bytes, len) << "the first attempt was sent whole before the drop";
    EXPECT_EQ(seen[2].body_md5, md5_of(7, len));
}

// Unlike an upload, a read past the end is no error: 100 bytes asked for 10 before the end give
// 10, and an offset beyond the file gives none, even one too large for a signed 64-bit file
// offset.
TEST_F(UploadTest, ReadAnswersBytesClampedToTheFile) {
    auto const size = content_.size();
    struct Case {
        std::uint64_t offset;
        std::uint64_t len;
        std::string expected;
    } const cases[] = {
        {0, 100, content_.substr(0, 100)},
        {size - 10, 100, content_.substr(size - 10)},
        {size + 5, 100, ""},
        {7, 0, ""},
        {std::uint64_t{1} << 63, 1, ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.offset);
        auto const answer = call("vn_read", {{"path", file_}, {"offset", c.offset}, {"len", c.len}});
        ASSERT_TRUE(answer.has_value()) << answer.error().text();
        EXPECT_EQ(answer->kind, core::Answer::Kind::Bytes);
        EXPECT_TRUE(answer->body == c.expected);
    }
    // The limit applies to the length asked for, before clamping: this file holds only about 3 MB,
    // yet the read is refused.
    EXPECT_EQ(call("vn_read", {{"path", file_}, {"offset", 0}, {"len", 67108865}}).error().text(),
              "a read is at most 67108864 bytes");
    EXPECT_EQ(call("vn_read", {{"path", file_ + "x"}, {"offset", 0}, {"len", 1}}).error().text(),
              "couldn't open " + file_ + "x: No such file or directory (os error 2)");
}

// Every large read answered as an open range holds a descriptor until its link is fetched or
// dropped: a page with too many reads in flight has the later ones fail, rather than using up the
// process's descriptors or reading them into memory, where answers nobody takes would pile up.
TEST_F(UploadTest, ReadHoldsFewOpenRangesAtOnce) {
    // Just over the size from which a read is answered with an open file instead of the bytes
    // themselves.
    std::uint64_t const len = DeferredReadBytes + 3;
    auto const read = [&] {
        auto answer = call("vn_read", {{"path", file_}, {"offset", 5}, {"len", len}});
        EXPECT_TRUE(answer.has_value());
        return answer ? std::move(*answer) : core::Answer{};
    };
    // Keeping the answers alive keeps their files open, and with them their places in the count.
    std::vector<core::Answer> waiting;
    for (std::size_t i = 0; i < MaxOpenRanges; ++i) {
        waiting.push_back(read());
        ASSERT_NE(waiting.back().file, nullptr) << i;
    }
    auto const refused = call("vn_read", {{"path", file_}, {"offset", 5}, {"len", len}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "too many reads are waiting to be taken; take the earlier ones first");
    // A read below the threshold carries its bytes in the body and takes no place, so it works
    // even while the places are used up.
    auto const small = call("vn_read", {{"path", file_}, {"offset", 5}, {"len", DeferredReadBytes - 1}});
    ASSERT_TRUE(small);
    EXPECT_TRUE(small->body == content_.substr(5, DeferredReadBytes - 1));

    waiting.pop_back();
    EXPECT_NE(read().file, nullptr) << "a fetched range gives its place back";
}

} // namespace
} // namespace varnello::transfer
