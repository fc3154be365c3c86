/*
 * Checks a download that fetches an object in ranged pieces into one partial file and keeps a JSON
 * note of the finished pieces, so that a later call can resume. The first tests run tables of
 * input through the plain helpers: piece sizes, note text, range headers. The rest share a fixture
 * that starts the call on its runtime against a local storage server and waits on a future for the
 * answer. A URL query or a server's rule picks the fault for a request; the tests then compare the
 * failure text, the requests seen and the files left behind. Many make two calls in a row, where
 * the second depends on what the first left on disk. A paused server must be released before its
 * download is waited for.
 */
#include "transfer/download.hpp"
#include "transfer/download_drop.hpp"

#include "core/live.hpp"
#include "core/runtime.hpp"
#include "support/scoped_env.hpp"
#include "support/storage_server.hpp"
#include "support/temp_dir.hpp"
#include "transfer/partial_file.hpp"
#include "transfer/parts_note.hpp"
#include "transfer/piece_flush.hpp"
#include "transfer/piece_geometry.hpp"
#include "transfer/piece_worker.hpp"
#include "transfer/registry.hpp"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <future>
#include <iostream>
#include <limits>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include <gtest/gtest.h>

namespace varnello::transfer {
namespace {

using namespace std::chrono_literals;
// 64 bits wide, since products such as 10240 * MiB don't fit in 32.
constexpr std::uint64_t MiB = 1024 * 1024;

TEST(PieceGeometry, Sizes) {
    struct Case {
        std::uint64_t size;
        std::uint64_t piece;
        std::uint64_t count;
    };
    // At 8 MiB a piece, 512 MiB makes 64 pieces. One byte more would need a 65th, so the piece
    // grows to 9 MiB and 57 cover the file. At 4096 MiB the piece has reached 64 MiB and grows no
    // further: 10240 MiB takes 160 pieces instead of larger ones.
    Case const cases[] = {
        {0, 8 * MiB, 0},
        {1, 8 * MiB, 1},
        {MiB, 8 * MiB, 1},
        {20 * MiB, 8 * MiB, 3},
        {256 * MiB, 8 * MiB, 32},
        {512 * MiB + 1, 9 * MiB, 57},
        {1024 * MiB, 16 * MiB, 64},
        {4096 * MiB, 64 * MiB, 64},
        {10240 * MiB, 64 * MiB, 160},
    };
    for (auto const& [size, piece, count] : cases) {
        SCOPED_TRACE(size);
        auto const g = piece_geometry(size);
        EXPECT_EQ(g.piece_bytes, piece);
        EXPECT_EQ(g.count, count);
    }
    // The last piece is shorter than the others: piece 2 of 20 MiB starts at 16 MiB and holds the
    // remaining 4 MiB, so its last byte is 20971520 - 1.
    auto const g = piece_geometry(20 * MiB);
    EXPECT_EQ(g.start(2), 16'777'216u);
    EXPECT_EQ(g.start(2) + g.length(2) - 1, 20'971'519u);
}

TEST(PartsNoteText, WrittenCompactInMemberOrderAndReadInAnyForm) {
    PartsNote note{20 * MiB, 8 * MiB, {0, 2}, "k\"1", 133'000'000'000'000'000, {}};
    // The exact text matters, not just that it reads back: no spaces, members in declared order,
    // the quote in the key escaped. An empty validator is left out altogether, which is why it
    // doesn't show here.
    std::string const text = parts_note_text(note);
    EXPECT_EQ(text, R"({"size":20971520,"piece":8388608,"done":[0,2],"key":"k\"1","id":133000000000000000})");
    EXPECT_EQ(parse_parts_note(text), note);
    // The storage's validator is one more member, which readers that don't know it pass over.
    note.validator = "W/\"v1\"";
    std::string const with_validator = parts_note_text(note);
    // Taking off the closing brace and adding the new member shows that the validator comes last
    // and leaves the text before it as it was.
    EXPECT_EQ(with_validator, text.substr(0, text.size() - 1) + R"(,"validator":"W/\"v1\""})");
    EXPECT_EQ(parse_parts_note(with_validator), note);

    struct Case {
        std::string_view text;
        bool usable;
    };
    // An object may list its members in any order and hold unknown ones; an array must give
    // exactly the five required values in member order. A missing, repeated or wrongly typed
    // member makes the whole note unusable. 4294967296 is 2^32, one more than a 32-bit piece index
    // can hold.
    Case const cases[] = {
        {R"({"id":5,"key":"k","done":[1],"piece":8,"size":9,"other":{"x":[]}})", true},
        {R"([9,8,[1],"k",5])", true},
        {R"({"size":9,"piece":8,"done":[1],"key":"k"})", false},                 // id missing
        {R"({"size":9,"piece":8,"done":[1],"key":"k","id":5,"size":9})", false}, // repeated
        {R"({"size":9,"piece":8,"done":[1],"key":7,"id":5})", false},
        {R"({"size":-9,"piece":8,"done":[1],"key":"k","id":5})", false},
        {R"({"size":9.5,"piece":8,"done":[1],"key":"k","id":5})", false},
        {R"({"size":9,"piece":8,"done":[4294967296],"key":"k","id":5})", false},
        {R"({"size":9,"piece":8,"done":{"0":1},"key":"k","id":5})", false},
        {R"({"size":9,"piece":8,"done":[1],"key":"k","id":5,"validator":7})", false},
        {R"([9,8,[1],"k"])", false},
        {R"([9,8,[1],"k",5,6])", false},
        {R"({"size":9,"piece":8,"done":[1],"key":"k","id":5)", false},
        {"\"text\"", false},
        {"", false},
    };
    for (auto const& [text, usable] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parse_parts_note(text).has_value(), usable);
    }

    // tidy_done sorts, drops repeats and drops indices at or past the count it is given. With 8,
    // the 9 and the 64 go while 7 stays. The bound is the argument and not the note's own size,
    // which at 9 bytes in pieces of 8 would allow just two pieces.
    PartsNote messy{9, 8, {7, 2, 9, 2, 0, 64, 7}, "k", 0, {}};
    tidy_done(messy, 8);
    EXPECT_EQ(messy.done, (std::vector<std::uint32_t>{0, 2, 7}));
}

TEST(ContentRange, Parsing) {
    using Range = std::optional<ContentRange>;
    // Both ends are inclusive, so 5-5 is one byte and 5-4 is refused. A total of * is valid and
    // reads as unknown, but a missing total is not, and neither is one with anything after its
    // digits.
    std::pair<std::string_view, Range> const cases[] = {
        {"bytes 0-99/100", ContentRange{0, 99, 100}},
        {"bytes 5-5/*", ContentRange{5, 5, std::nullopt}},
        {"bytes 0-999/50331648", ContentRange{0, 999, 50331648}},
        {"bytes 5-4/9", std::nullopt},
        {"bytes 0-99", std::nullopt},
        {"bytes -1-2/3", std::nullopt},
        {"items 0-1/2", std::nullopt},
        {"bytes 0-99/", std::nullopt},
        {"bytes 0-99/1x", std::nullopt},
        {"", std::nullopt},
    };
    for (auto const& [text, range] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(content_range(text), range);
    }
}

// A download root in a temporary folder, a runtime, and the storage server.
class DownloadTest : public ::testing::Test {
protected:
    // The members are already built when this body runs, so the folder exists and HOME points at
    // it.
    DownloadTest() {
        std::filesystem::create_directories(root());
        std::filesystem::create_directories(app_data());
        // The calls under test are handed only app_data(), so the download root reaches them
        // through this setting.
        std::ofstream{app_data() / "state.json"} << R"({"downloadDir":")" << root().string() << "\"}";
    }

    std::filesystem::path root() const { return dir_.path() / "root"; }
    std::filesystem::path app_data() const { return dir_.path() / "data"; }

    // Starts a download on the runtime; the future gives its answer.
    std::future<core::Result<core::Answer>> start(GetArgs args, GetTuning tuning = {1ms}) {
        // Shared, because start() returns while the coroutine is still running and the promise
        // must last until the coroutine fills it.
        auto done = std::make_shared<std::promise<core::Result<core::Answer>>>();
        // Everything the coroutine needs is passed as a parameter and nothing is captured: its
        // frame keeps copies of parameters, while captures would die with the temporary lambda at
        // its first suspension.
        runtime_.spawn(
            [](DownloadTest* self, GetArgs args, GetTuning tuning,
               std::shared_ptr<std::promise<core::Result<core::Answer>>> done) -> asio::awaitable<void> {
                done->set_value(
                    co_await vn_get(self->live_, self->runtime_, self->app_data(), std::move(args), tuning));
            }(this, std::move(args), tuning, done));
        return done->get_future();
    }
    // Blocks the calling thread until the download has ended, so a server that pauses its answers
    // needs start() instead, with a release before the wait.
    core::Result<core::Answer> get(GetArgs args, GetTuning tuning = {1ms}) {
        return start(std::move(args), tuning).get();
    }
    // vn_get_drop's answer ("true" or "false") or its failure's text.
    std::string drop(std::string key, std::string rel) {
        // As in start(), the lambda captures nothing and gets its values as parameters. The wait
        // on the future below keeps this call from returning before the answer is there.
        std::promise<core::Result<core::Answer>> done;
        runtime_.spawn([](DownloadTest* self, std::string key, std::string rel,
                          std::promise<core::Result<core::Answer>>* done) -> asio::awaitable<void> {
            done->set_value(co_await vn_get_drop(self->live_, self->runtime_, self->app_data(),
                                                 std::move(key), std::move(rel)));
        }(this, std::move(key), std::move(rel), &done));
        auto const result = done.get_future().get();
        return result ? result->body : result.error().text();
    }
    // The query carries the fault the server should act out: gen_url(5, "status=403") ends in
    // /gen/5?status=403. Without one no question mark is added.
    std::string gen_url(std::uint64_t size, std::string_view query = "") const {
        return server_.url("/gen/" + std::to_string(size) + (query.empty() ? "" : "?") + std::string{query});
    }
    // The text of a failure, or "ok".
    std::string outcome(core::Result<core::Answer> const& result) const {
        return result ? "ok" : result.error().text();
    }

    // Whether `path` holds exactly the first `size` generated bytes.
    static std::string contents(std::filesystem::path const& path) {
        // Gives the whole file as a string, byte for byte. A file that can't be opened reads as
        // empty, so a missing file shows up as a mismatch in the caller's comparison.
        std::ifstream in{path, std::ios::binary};
        return {std::istreambuf_iterator<char>{in}, {}};
    }
    // Waits up to ten seconds for the server to have seen a request.
    static void wait_for_request(testing::StorageServer const& server) {
        // Running out of time isn't reported here; the caller's own checks have to notice that no
        // request came.
        for (int waits = 0; waits < 1000 && server.requests().empty(); ++waits)
            std::this_thread::sleep_for(10ms);
    }
    static bool holds_generated(std::filesystem::path const& path, std::uint64_t size) {
        std::ifstream in{path, std::ios::binary};
        std::string data{std::istreambuf_iterator<char>{in}, {}};
        // The length goes first, so the loop below can't read past the data, and a file that is
        // too long fails as surely as one cut short.
        if (data.size() != size)
            return false;
        for (std::uint64_t i = 0; i < size; ++i)
            if (data[i] != testing::generated_byte(i))
                return false;
        return true;
    }
    // Pieces on several connections arrive in no fixed order, hence the sorting. It sorts as text,
    // so "bytes=16777216-" comes before "bytes=8388608-"; expected lists must be written in that
    // order.
    std::vector<std::string> ranges_asked() const {
        std::vector<std::string> ranges;
        for (auto const& r : server_.requests())
            ranges.push_back(r.header("range"));
        std::ranges::sort(ranges);
        return ranges;
    }
    // A call leaves traces in two places, the running transfers and the progress by key. Both have
    // to be empty once it has ended, whether it succeeded, failed or was cancelled.
    bool nothing_registered() {
        return live_.core.with([](auto const& c) { return c.transfers.empty(); }) &&
               live_.progress.with([](auto const& p) { return p.empty(); });
    }

    // Declared first because home_ takes its path from it. Members are destroyed in reverse order,
    // so the folder also outlasts the runtime and the server.
    testing::TempDir dir_;
    // The download folder is taken only below the home.
    testing::ScopedEnv home_{"HOME", dir_.path().string()};
    testing::StorageServer server_{[] {
        testing::StorageServer::Options options;
        options.keep_bodies = false;
        return options;
    }()};
    // Declared before runtime_, so it is still there while the runtime is being destroyed; the
    // coroutines hold references to it.
    core::Live live_;
    // The second argument runs a job at once on the thread that hands it over, so nothing waits in
    // a queue that a test would have to drain.
    core::Runtime runtime_{{}, [](std::function<void()> job) { job(); }};
};

TEST_F(DownloadTest, FetchesEveryPieceWithRangesAndLandsUnderTheCleanedName) {
    std::uint64_t const size = 20 * MiB + 5;
    // The cleaning takes the backslash as a separator, drops the ".." and trims the leading space
    // and the trailing dot, which leaves show/clip.mov. The folder show doesn't exist yet and has
    // to be made.
    auto const result = get({"k", gen_url(size), "..\\show/ clip.mov.", size, std::nullopt});
    ASSERT_TRUE(result) << result.error().text();
    auto const answer = core::parse_json(result->body).value();
    std::filesystem::path const final = root() / "show/clip.mov";
    // The time taken differs from run to run, so only the text before "ms" is compared.
    EXPECT_EQ(result->body.substr(0, result->body.find(",\"ms\"")), "{\"bytes\":" + std::to_string(size));
    EXPECT_EQ(answer["path"], final.string());
    EXPECT_EQ(answer["pieces"], 3);
    EXPECT_TRUE(holds_generated(final, size));
    EXPECT_FALSE(std::filesystem::exists(root() / "show/clip.mov.vnpart"));
    EXPECT_FALSE(std::filesystem::exists(root() / "show/clip.mov.vnparts.json"));
    EXPECT_FALSE(std::filesystem::exists(root() / "show/clip.mov.vnparts.tmp"));
    // The five extra bytes show in the last range: 20971525 bytes end at index 20971524, while the
    // first two pieces keep their full 8 MiB.
    EXPECT_EQ(ranges_asked(), (std::vector<std::string>{"bytes=0-8388607", "bytes=16777216-20971524",
                                                        "bytes=8388608-16777215"}));
    for (auto const& r : server_.requests())
        EXPECT_EQ(r.header("cache-control"), "no-store");
    EXPECT_TRUE(nothing_registered());

    // The name is taken now: the next lands beside it, numbered.
    auto const again = get({"k2", gen_url(MiB), "show/clip.mov", MiB, 40});
    ASSERT_TRUE(again) << again.error().text();
    EXPECT_EQ(core::parse_json(again->body).value()["path"], (root() / "show/clip 2.mov").string());
    EXPECT_TRUE(holds_generated(root() / "show/clip 2.mov", MiB));
}

TEST_F(DownloadTest, ASecondCallFetchesOnlyThePiecesTheFirstLeftMissing) {
    std::uint64_t const size = 20 * MiB;
    // The middle piece's link has run out; the others arrive and are recorded.
    testing::StorageServer::Options options;
    options.keep_bodies = false;
    // Only the piece starting at 8388608, piece 1, is refused; an empty rule lets the server
    // answer as usual.
    options.rule = [](testing::SeenRequest const& r) {
        return r.header("range").starts_with("bytes=8388608-") ? std::string{"status=403"} : std::string{};
    };
    testing::StorageServer expiring{options};
    auto const failed = get({"k", expiring.url("/gen/" + std::to_string(size)), "a.bin", size, 1});
    EXPECT_EQ(outcome(failed), "the link ran out");
    EXPECT_TRUE(nothing_registered());
    EXPECT_TRUE(std::filesystem::exists(root() / "a.bin.vnpart"));
    auto const note = read_parts_note(root() / "a.bin.vnparts.json");
    ASSERT_TRUE(note);
    EXPECT_EQ(note->done, (std::vector<std::uint32_t>{0})); // one connection: piece 2 never started
    EXPECT_EQ(expiring.requests().size(), 2u);              // the expired link is not retried

    // The second link points at another server, yet the note still counts, because key, size and
    // name are the same. That server's requests show only what this call fetched: pieces 1 and 2,
    // not piece 0.
    auto const resumed = get({"k", gen_url(size), "a.bin", size, std::nullopt});
    ASSERT_TRUE(resumed) << resumed.error().text();
    EXPECT_EQ(ranges_asked(),
              (std::vector<std::string>{"bytes=16777216-20971519", "bytes=8388608-16777215"}));
    EXPECT_TRUE(holds_generated(root() / "a.bin", size));
}

// Pages of `path` in `[offset, offset + length)` not yet safely on the disk (dirty or being
// written), as the kernel's page-cache statistics tell; nothing where the kernel can't tell or the
// folder lives in memory anyway.
std::optional<std::uint64_t> unflushed_pages(std::filesystem::path const& path, std::uint64_t offset,
                                             std::uint64_t length) {
    constexpr long CachestatCall = 451; // newer than the installed kernel headers
    // The kernel fills these two structs by position, so their order and their 64-bit fields are
    // part of the call and must stay as they are.
    struct Range {
        std::uint64_t offset, length;
    } range{offset, length};
    struct Stat {
        std::uint64_t cache, dirty, writeback, evicted, recently_evicted;
    } stat{};
    struct statfs fs {};
    // On a memory file system there is no disk to flush to, so page counts would say nothing about
    // flushing.
    if (::statfs(path.c_str(), &fs) != 0 || fs.f_type == TMPFS_MAGIC || fs.f_type == RAMFS_MAGIC)
        return std::nullopt;
    int const fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    // The result is kept and the descriptor closed before the result is looked at, so the failing
    // path closes it too. A kernel without this call returns an error, which ends as "can't tell".
    long const done = ::syscall(CachestatCall, fd, &range, &stat, 0);
    ::close(fd);
    if (done != 0)
        return std::nullopt;
    // A page being written has left the dirty count but hasn't reached the disk yet, so both
    // counts are needed.
    return stat.dirty + stat.writeback;
}

TEST_F(DownloadTest, APieceIsOnTheDiskBeforeTheNoteListsIt) {
    std::uint64_t const size = 24 * MiB;
    // The last piece stops early, so the download is still running when the first two are listed.
    testing::StorageServer::Options options;
    options.keep_bodies = false;
    options.rule = [](testing::SeenRequest const& r) {
        return r.header("range").starts_with("bytes=16777216-") ? std::string{"fault=pause-after:1000"}
                                                                : std::string{};
    };
    testing::StorageServer paused{options};
    // Without early write-back, only the flush before recording can have put the bytes on the disk.
    GetTuning tuning{1ms};
    // With no limit that the bytes could reach, early write-back never starts.
    tuning.write_back_bytes = std::numeric_limits<std::uint64_t>::max();
    auto running = start({"k", paused.url("/gen/" + std::to_string(size)), "a.bin", size, 3}, tuning);

    std::filesystem::path const partial = root() / "a.bin.vnpart";
    // A note that isn't there yet, or can't be read, counts as no pieces listed.
    auto listed = [&] {
        auto const note = read_parts_note(root() / "a.bin.vnparts.json");
        return note ? note->done.size() : 0;
    };
    // Waits up to a minute for two pieces to be listed. The wait on the future doubles as the
    // pause between looks and ends the loop early if the download is already over.
    for (int waits = 0; waits < 6000 && listed() < 2 && running.wait_for(10ms) == std::future_status::timeout;
         ++waits) {
    }
    auto const listed_while_running = listed();
    // Only the first 16 MiB, pieces 0 and 1, are looked at. The 1000 bytes of piece 2 aren't
    // listed and may still be unflushed.
    auto const pages = unflushed_pages(partial, 0, 16 * MiB);
    // Both readings are taken before the release, since afterwards the download would finish and
    // flush everything. The checks come after running.get(), so a failed one can't leave the test
    // with a paused download.
    paused.release();
    auto const result = running.get();

    ASSERT_EQ(listed_while_running, 2u);
    if (pages)
        EXPECT_EQ(*pages, 0u);
    else
        std::cout << "(the page cache can't be inspected here: flushes not checked)\n";
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_TRUE(holds_generated(root() / "a.bin", size));
}

// The kernel reports lost write-back to one flush only, so a later flush that succeeds says nothing
// about pieces written before the failed one. Here the first flush fails for want of a file to open.
TEST_F(DownloadTest, AfterAFailedFlushNoLaterPieceIsListed) {
    std::uint64_t const size = 20 * MiB;
    auto const paths = download_paths(root() / "a.bin");
    // A folder under the partial file's name makes opening it for the flush fail.
    std::filesystem::create_directory(paths.partial);
    auto const d = std::make_shared<DownloadState>(live_, runtime_, "k", gen_url(size), paths,
                                                   piece_geometry(size), core::CancelToken{}, GetTuning{});
    // Stands for three pieces already written and counted: 8 + 8 + 4 MiB. The check at the end
    // wants this back at 0.
    d->bytes_on_disk = size;
    auto ended = std::make_shared<std::promise<void>>();
    runtime_.spawn([](std::shared_ptr<DownloadState> d,
                      std::shared_ptr<std::promise<void>> ended) -> asio::awaitable<void> {
        co_await flush_pieces(d);
        ended->set_value();
    }(d, ended));

    d->piece_written(0);
    // The first flush must have failed before the folder is swapped for a file; otherwise it might
    // find the file and succeed, and the test would prove nothing.
    for (int waits = 0; waits < 6000 && !d->failure(); ++waits)
        std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(d->failure());
    std::filesystem::remove(paths.partial);
    // From here a flush could succeed, so if pieces 1 and 2 were tried and recorded, the note
    // would show them.
    std::ofstream{paths.partial} << "now a file";
    d->piece_written(1);
    d->piece_written(2);
    // Tells flush_pieces that no more pieces are coming. The promise is fulfilled only when it
    // returns, so without this the wait below would run out.
    d->close_written();
    ASSERT_EQ(ended->get_future().wait_for(60s), std::future_status::ready);

    EXPECT_TRUE(d->note.done.empty());
    EXPECT_FALSE(std::filesystem::exists(paths.sidecar));
    // Bytes that were counted but not recorded are taken back, so progress doesn't claim pieces
    // that a resumed call must fetch again.
    EXPECT_EQ(d->bytes_on_disk.load(), 0u);
}

TEST_F(DownloadTest, ANoteForAnotherKeySizeOrPartialFileIsIgnored) {
    std::uint64_t const size = 20 * MiB;
    // Piece 0 arrives and any other is refused, which leaves a partial file with a note listing
    // just that piece.
    auto const stop_after_first = [](testing::SeenRequest const& r) {
        return r.header("range").starts_with("bytes=0-") ? std::string{} : std::string{"status=401"};
    };
    testing::StorageServer::Options options;
    options.keep_bodies = false;
    options.rule = stop_after_first;
    testing::StorageServer partly{options};
    // One connection takes the pieces in order, so piece 0 is recorded before piece 1 ends the
    // call.
    auto const partial = [&](std::string const& key) {
        EXPECT_EQ(outcome(get({key, partly.url("/gen/" + std::to_string(size)), "b.bin", size, 1})),
                  "the link ran out");
    };

    struct Case {
        char const* name;
        std::function<void()> change;
        GetArgs args;
    };
    // In the first case the note on disk names "k" while the call comes with "other". In the
    // second the key fits, but the bytes the note vouches for are gone.
    Case const cases[] = {
        {"other key", [] {}, {"other", gen_url(size), "b.bin", size, 4}},
        {"partial file deleted",
         [&] { std::filesystem::remove(root() / "b.bin.vnpart"); },
         {"k", gen_url(size), "b.bin", size, 4}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        partial("k");
        c.change();
        // server_ goes on counting across the cases, so the difference is what matters. The
        // requests of the first, failing call went to the other server.
        auto const before = server_.requests().size();
        auto const result = get(c.args);
        ASSERT_TRUE(result) << result.error().text();
        EXPECT_EQ(server_.requests().size() - before, 3u); // every piece again
        EXPECT_TRUE(holds_generated(root() / "b.bin", size));
        // Frees the name; otherwise the next case's file would land beside this one with a number
        // and the check of b.bin would look at the old file.
        std::filesystem::remove(root() / "b.bin");
    }
}

TEST_F(DownloadTest, FailuresOfTheStorageAndTheirRetries) {
    struct Case {
        std::string_view query;
        std::string_view failure;
        std::size_t requests; // for the first piece on one connection; the others never start
    };
    // Six requests are the first try and five retries. An expired link or storage that ignores
    // ranges would answer the same way again, so those end after one. The dropped connections are
    // compared by their opening words, as the rest of the text varies.
    Case const cases[] = {
        {"status=403", "the link ran out", 1},
        {"status=401", "the link ran out", 1},
        {"fault=ignore-range", "no ranges", 1},
        {"fault=wrong-range", "storage answered the wrong range", 6},
        {"status=503", "storage answered 503", 6},
        {"status=404", "storage answered 404", 6},
        {"fault=close-after:1000", "the connection dropped: ", 6},
        {"fault=drop", "the connection dropped: ", 6},
    };
    for (auto const& [query, failure, requests] : cases) {
        SCOPED_TRACE(query);
        auto const before = server_.requests().size();
        // No case completes a piece, so the partial state left in c.bin's name lists nothing, and
        // the next case begins at piece 0 again.
        auto const result = get({"k", gen_url(20 * MiB, query), "c.bin", 20 * MiB, 1});
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().text().starts_with(failure)) << result.error().text();
        EXPECT_EQ(server_.requests().size() - before, requests);
        EXPECT_FALSE(std::filesystem::exists(root() / "c.bin"));
        EXPECT_TRUE(nothing_registered());
    }
}

TEST_F(DownloadTest, RetriesWaitOneTwoFourEightAndSixteenUnits) {
    auto const started = std::chrono::steady_clock::now();
    auto const result = get({"k", gen_url(MiB, "status=503"), "d.bin", MiB, 1}, {20ms});
    EXPECT_EQ(outcome(result), "storage answered 503");
    auto const times = server_.requests();
    EXPECT_EQ(times.size(), 6u);
    // The waits add up to 1 + 2 + 4 + 8 + 16 = 31 units, here 620 ms. Only the lower bound is
    // checked, because a busy machine may take longer.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 31 * 20ms);
}

TEST_F(DownloadTest, NamesThatCleanToNothingFailBeforeAnythingHappens) {
    // Every part of this name is dots or spaces, so nothing is left to call the file. The refusal
    // comes before a partial file or note is made.
    EXPECT_EQ(outcome(get({"k", gen_url(MiB), "/../ . /..", MiB, 1})), "the file needs a name");
    EXPECT_TRUE(server_.requests().empty());
    EXPECT_TRUE(std::filesystem::is_empty(root()));
    EXPECT_TRUE(nothing_registered());
}

TEST_F(DownloadTest, AnEmptyFileNeedsNoRequest) {
    // Zero bytes make zero pieces, so no worker has anything to fetch, but the empty file must
    // still land under its name.
    auto const result = get({"k", gen_url(0), "empty.txt", 0, std::nullopt});
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_EQ(core::parse_json(result->body).value()["pieces"], 0);
    EXPECT_EQ(std::filesystem::file_size(root() / "empty.txt"), 0u);
    EXPECT_TRUE(server_.requests().empty());
}

TEST_F(DownloadTest, NoRoomFailsAtOnce) {
    // A file size limit stands in for a full disk: reserving the space fails before any request.
    std::signal(SIGXFSZ, SIG_IGN);
    // Kept so the limit can be put back. Only the soft limit is lowered, which a process may raise
    // again up to the hard one. The signal is ignored above because by default it would kill the
    // test instead of letting the call fail with an error.
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    small.rlim_cur = 4 * MiB;
    ::setrlimit(RLIMIT_FSIZE, &small);
    // The limit holds for the whole process, so it is restored straight after the call, before any
    // check can end the test.
    auto const result = get({"k", gen_url(20 * MiB), "big.bin", 20 * MiB, std::nullopt});
    ::setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_EQ(outcome(result),
              "couldn't make room for " + (root() / "big.bin").string() + ": File too large (os error 27)");
    EXPECT_TRUE(server_.requests().empty());
}

TEST_F(DownloadTest, AbortEndsEveryWorkerAndKeepsAUsablePartialState) {
    std::uint64_t const size = 24 * MiB;
    auto done = start({"slow", gen_url(size, "fault=slow:20"), "e.bin", size, 3});
    // Abort once some bytes are on disk.
    auto const deadline = std::chrono::steady_clock::now() + 10s;
    // Progress is kept by key and has no entry until the download reports some, which counts as 0.
    // The deadline keeps a stuck download from hanging the test here.
    while (live_.progress.with([](auto const& p) { return p.contains("slow") ? p.at("slow") : 0; }) < MiB &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(vn_abort(live_, "slow")->body, "null");
    // The abort itself only answers "null"; the download's own answer comes when it has wound
    // down, so the state on disk is looked at after this wait.
    EXPECT_EQ(outcome(done.get()), "cancelled");
    EXPECT_TRUE(nothing_registered());
    EXPECT_TRUE(std::filesystem::exists(root() / "e.bin.vnpart"));
    EXPECT_FALSE(std::filesystem::exists(root() / "e.bin"));

    // The same key and size as before, so what the aborted call recorded can be used.
    auto const resumed = get({"slow", gen_url(size), "e.bin", size, 3});
    ASSERT_TRUE(resumed) << resumed.error().text();
    EXPECT_TRUE(holds_generated(root() / "e.bin", size));
}

TEST_F(DownloadTest, PiecesWhoseConnectionFallsSilentAreRetriedAsDroppedOnes) {
    GetTuning tuning{1ms};
    tuning.silence_limit = 1s;
    // The first two answers go quiet after 64 KiB; the third comes whole.
    std::atomic<int> answered{0};
    testing::StorageServer::Options options;
    options.keep_bodies = false;
    options.rule = [&](testing::SeenRequest const&) {
        return ++answered <= 2 ? std::string{"fault=stall-after:65536"} : std::string{};
    };
    testing::StorageServer quiet{options};
    auto const result = get({"k", quiet.url("/gen/" + std::to_string(2 * MiB)), "q.bin", 2 * MiB, 1}, tuning);
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_TRUE(holds_generated(root() / "q.bin", 2 * MiB));
    // Two answers that went quiet and one that came whole.
    EXPECT_EQ(quiet.requests().size(), 3u);

    // Storage that never speeds up again fails like any dropped connection, after the retries.
    EXPECT_EQ(outcome(get({"k", gen_url(2 * MiB, "fault=stall-after:65536"), "r.bin", 2 * MiB, 1}, tuning)),
              "the connection dropped: nothing moved either way for 1 s");
    // Each try delivers 64 KiB before going quiet, yet that progress doesn't win extra retries:
    // the count still ends at six. With a limit of 1 s a try, this half takes several seconds.
    EXPECT_EQ(server_.requests().size(), 6u);
    EXPECT_TRUE(nothing_registered());
}

// The stored object's validator (its ETag, else its Last-Modified) ties the note to one version: a
// piece of another version never lands beside pieces of the first, whatever the link looks like.
TEST_F(DownloadTest, PiecesOfAnotherVersionOfTheObjectAreNeverSplicedIn) {
    std::uint64_t const size = 20 * MiB; // three pieces
    auto const store = dir_.path() / "store";
    std::filesystem::create_directories(store);
    // Both versions have the same size, so only content and validator tell them apart. The version
    // is XORed in as 77 or 154, which makes every byte differ; the i / 4099 term breaks the
    // 256-byte repeat of i * 131, so bytes at a wrong offset show as well.
    auto const put_version = [&](int version) {
        std::string data(size, '\0');
        for (std::uint64_t i = 0; i < size; ++i)
            data[i] = static_cast<char>((i * 131 + i / 4099) ^ static_cast<std::uint64_t>(version * 77));
        std::ofstream{store / "clip.bin", std::ios::binary}.write(data.data(),
                                                                  static_cast<std::streamsize>(data.size()));
        return data;
    };
    // What the storage says of piece 0 and of the others; the others' link may have run out.
    struct Versions {
        // The rule reads these fields while the server answers and the test changes them between
        // calls, so both sides take the lock.
        std::mutex mutex;
        std::string kind, first, rest;
        bool expire_rest = false;
    } versions;
    testing::StorageServer::Options options;
    options.root = store;
    options.keep_bodies = false;
    options.rule = [&](testing::SeenRequest const& r) {
        std::lock_guard lock{versions.mutex};
        bool const zero = r.header("range").starts_with("bytes=0-");
        std::string value = zero ? versions.first : versions.rest;
        // The dates contain spaces, which can't stand in a query. The replacement holds no space,
        // so searching on from the same place comes to an end.
        for (std::size_t at = 0; (at = value.find(' ', at)) != std::string::npos;)
            value.replace(at, 1, "%20");
        // For example etag="v1"&status=403 for a later piece whose link has run out.
        return versions.kind + "=" + value + (!zero && versions.expire_rest ? "&status=403" : "");
    };
    testing::StorageServer storage{options};
    auto const tell = [&](std::string first, std::string rest, bool expire_rest) {
        std::lock_guard lock{versions.mutex};
        versions.first = std::move(first);
        versions.rest = std::move(rest);
        versions.expire_rest = expire_rest;
    };
    // The key stays the same while the signature changes, as with a fresh link to the same object.
    // One connection makes sure piece 0 is done before piece 1 is asked for.
    auto const fetch = [&](std::string const& name, std::string const& sig) {
        return get({"k", storage.url("/clip.bin?sig=" + sig), name, size, 1});
    };

    struct Kind {
        char const* marker;
        char const* v1;
        char const* v2;
    };
    for (auto const& [marker, v1, v2] :
         {Kind{"etag", "\"v1\"", "\"v2\""},
          Kind{"modified", "Mon, 14 Dec 2026 10:00:00 GMT", "Tue, 15 Dec 2026 10:00:00 GMT"}}) {
        SCOPED_TRACE(marker);
        {
            // The lock has its own block because tell() takes the same mutex, which can't be
            // locked twice by one thread.
            std::lock_guard lock{versions.mutex};
            versions.kind = marker;
        }
        auto const old_version = put_version(1);

        // Piece 0 is recorded, then the link runs out. A fresh link to the same version resumes.
        tell(v1, v1, true);
        EXPECT_EQ(outcome(fetch("same.bin", "1")), "the link ran out");
        EXPECT_EQ(read_parts_note(root() / "same.bin.vnparts.json")->validator, v1);
        tell(v1, v1, false);
        auto before = storage.requests().size();
        ASSERT_EQ(outcome(fetch("same.bin", "2")), "ok");
        // Only pieces 1 and 2: the version matched, so piece 0 was kept.
        EXPECT_EQ(storage.requests().size() - before, 2u);
        // Compared inside EXPECT_TRUE so that a mismatch doesn't print two strings of 20 MiB.
        EXPECT_TRUE(contents(root() / "same.bin") == old_version);

        // Between two calls the object is replaced by another of the same size: every piece again.
        tell(v1, v1, true);
        EXPECT_EQ(outcome(fetch("between.bin", "3")), "the link ran out");
        auto const new_version = put_version(2);
        tell(v2, v2, false);
        before = storage.requests().size();
        ASSERT_EQ(outcome(fetch("between.bin", "4")), "ok");
        // Three requests for three pieces: piece 0 of the old version is fetched again, and no
        // piece is asked for twice, not even the one whose answer revealed the change.
        EXPECT_EQ(storage.requests().size() - before, 3u);
        EXPECT_TRUE(contents(root() / "between.bin") == new_version);

        // Replaced while the call runs: it fails and leaves a fresh note, so the next starts clean.
        tell(v1, v2, false);
        // The stored bytes stay those of version 2 throughout; only the validators differ between
        // piece 0 and piece 1, so it is the validator that makes the call fail.
        EXPECT_EQ(outcome(fetch("during.bin", "5")), "the file changed on the storage during the download");
        EXPECT_TRUE(read_parts_note(root() / "during.bin.vnparts.json")->done.empty());
        tell(v2, v2, false);
        before = storage.requests().size();
        ASSERT_EQ(outcome(fetch("during.bin", "6")), "ok");
        EXPECT_EQ(storage.requests().size() - before, 3u);
        EXPECT_TRUE(contents(root() / "during.bin") == new_version);
        EXPECT_TRUE(nothing_registered());
        // The second round uses the same names, and files left here would push its results to
        // numbered ones.
        for (char const* name : {"same.bin", "between.bin", "during.bin"})
            std::filesystem::remove(root() / name);
    }
}

TEST_F(DownloadTest, ASecondDownloadToTheSameNameFailsAtOnceAndTheFirstGoesOn) {
    std::uint64_t const size = 20 * MiB;
    testing::StorageServer::Options options;
    options.keep_bodies = false;
    options.rule = [](testing::SeenRequest const&) { return std::string{"fault=pause-after:1000"}; };
    testing::StorageServer paused{options};
    auto first = start({"one", paused.url("/gen/" + std::to_string(size)), "same.mov", size, 1});
    // Once a request has arrived, the first download has its partial file in hand, so the second
    // call is sure to meet it.
    wait_for_request(paused);

    // Another key, another link, another size: refused before it touches the file or the note.
    EXPECT_EQ(outcome(get({"two", gen_url(MiB), "same.mov", MiB, 1})),
              "another download is using " + (root() / "same.mov.vnpart").string());
    EXPECT_TRUE(server_.requests().empty());
    EXPECT_EQ(read_parts_note(root() / "same.mov.vnparts.json")->key, "one");
    // The partial file has its full size although only 1000 bytes were sent, because the room is
    // reserved before the first request. A second call that got as far as its own 1 MiB would have
    // changed it.
    EXPECT_EQ(std::filesystem::file_size(root() / "same.mov.vnpart"), size);

    paused.release();
    auto const result = first.get();
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_TRUE(holds_generated(root() / "same.mov", size));
    EXPECT_TRUE(nothing_registered());

    // Once it has its name, the same call lands beside it.
    ASSERT_EQ(outcome(get({"two", gen_url(MiB), "same.mov", MiB, 1})), "ok");
    EXPECT_TRUE(holds_generated(root() / "same 2.mov", MiB));
}

TEST_F(DownloadTest, DropRemovesWhatADownloadLeftBehindAndNothingElse) {
    std::uint64_t const size = 20 * MiB;
    // The storage contradicts the size: the download fails at once and leaves its partial file.
    EXPECT_EQ(outcome(get({"k", gen_url(size, "total=5"), "..\\show/ left.mov.", size, 1})),
              "storage has 5 bytes for this file, not " + std::to_string(size));
    auto const paths = download_paths(root() / "show/left.mov");
    ASSERT_TRUE(std::filesystem::exists(paths.partial));
    ASSERT_TRUE(std::filesystem::exists(paths.sidecar));

    EXPECT_EQ(drop("other", "show/left.mov"), paths.partial.string() + " belongs to another download");
    {
        // Registers the key as a running transfer would, and only until the block ends; after that
        // the key is free for the drop that must succeed.
        Registration const running{live_, "k", core::CancelToken{}};
        EXPECT_EQ(drop("k", "show/left.mov"), "a transfer under that key is running");
    }
    EXPECT_EQ(drop("k", "/../"), "the file needs a name");
    EXPECT_TRUE(std::filesystem::exists(paths.partial));
    EXPECT_TRUE(std::filesystem::exists(paths.sidecar));

    // The same name cleaning as vn_get's finds them.
    EXPECT_EQ(drop("k", "show\\left.mov "), "true");
    EXPECT_FALSE(std::filesystem::exists(paths.partial));
    EXPECT_FALSE(std::filesystem::exists(paths.sidecar));
    // Nothing left to remove is an answer, not a failure, so a drop can be repeated.
    EXPECT_EQ(drop("k", "show/left.mov"), "false");

    // A finished file is never touched.
    ASSERT_EQ(outcome(get({"k2", gen_url(MiB), "done.bin", MiB, 1})), "ok");
    EXPECT_EQ(drop("k2", "done.bin"), "false");
    EXPECT_TRUE(holds_generated(root() / "done.bin", MiB));

    // A partial file in use by a running download under another key stays.
    testing::StorageServer::Options options;
    options.keep_bodies = false;
    options.rule = [](testing::SeenRequest const&) { return std::string{"fault=pause-after:1000"}; };
    testing::StorageServer paused{options};
    auto running = start({"busy", paused.url("/gen/" + std::to_string(size)), "held.bin", size, 1});
    wait_for_request(paused);
    // The note belongs to "busy", so the other-key refusal would fit too; being in use is what
    // gets reported.
    EXPECT_EQ(drop("busy2", "held.bin"),
              "another download is using " + (root() / "held.bin.vnpart").string());
    paused.release();
    ASSERT_TRUE(running.get());
    EXPECT_TRUE(holds_generated(root() / "held.bin", size));
    EXPECT_TRUE(nothing_registered());
}

TEST_F(DownloadTest, FaultStormEndsWithTheRightFileOrAnHonestFailure) {
    std::uint64_t const size = 24 * MiB;
    for (unsigned seed = 1; seed <= 3; ++seed) {
        SCOPED_TRACE(seed);
        // The seed fixes the sequence of draws, but which request gets which draw depends on the
        // order in which they arrive, so runs with one seed can still differ.
        std::mt19937 random{seed};
        std::mutex random_mutex;
        testing::StorageServer::Options options;
        options.keep_bodies = false;
        options.rule = [&](testing::SeenRequest const&) -> std::string {
            // Four workers can ask at the same time, and the generator isn't made for use from
            // several threads.
            std::lock_guard lock{random_mutex};
            // Four requests in ten meet a fault: 0 to 3 choose one, and 4 to 9 let the answer
            // through.
            switch (random() % 10) {
            case 0:
                return "fault=drop";
            case 1:
                return "status=503";
            case 2:
                // A second draw picks the cut, from 0 to one byte short of 8 MiB. Pieces of this
                // file are 8 MiB, so the connection closes before the piece is whole.
                return "fault=close-after:" + std::to_string(random() % (8 * MiB));
            case 3:
                return "fault=slow:5";
            default:
                return "";
            }
        };
        testing::StorageServer stormy{options};
        std::string const name = "storm" + std::to_string(seed) + ".bin";
        // Later calls resume what earlier ones recorded. Three failures in a row are accepted too,
        // as long as each gives one of the known reasons.
        for (int call = 0; call < 3; ++call) {
            auto const result = get({"storm", stormy.url("/gen/" + std::to_string(size)), name, size, 4});
            if (result) {
                EXPECT_TRUE(holds_generated(root() / name, size));
                break;
            }
            std::string const& text = result.error().text();
            EXPECT_TRUE(text == "storage answered 503" || text.starts_with("the connection dropped: ") ||
                        text == "connection closed early")
                << text;
            // A call that fails must not leave anything under the final name, where it would pass
            // for a finished file.
            EXPECT_FALSE(std::filesystem::exists(root() / name));
        }
        EXPECT_TRUE(nothing_registered());
    }
}

} // namespace
} // namespace varnello::transfer
