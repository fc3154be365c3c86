// Links a page hands to uploads and downloads, and the links storage redirects them to, through
// varnello-headless: only http and https ever reach the client, and a refused link touches nothing.
#include "core/json.hpp"
#include "support/driver_session.hpp"
#include "support/storage_server.hpp"
#include "support/temp_dir.hpp"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace varnello::net {
namespace {

using testing::DriverSession;
using testing::StorageServer;

// A file that cannot be opened reads as empty text, so a deleted victim fails the comparison with
// "precious" just as a changed one does.
std::string read_whole(std::filesystem::path const& path) {
    std::ifstream in{path, std::ios::binary};
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Encodes each byte, even letters and digits, so that a target's own "%", "?" or "&" stays inside
// the one query parameter it is passed in: "ftp" becomes "%66%74%70".
std::string percent_encoded(std::string_view text) {
    std::string out;
    char hex[4];
    // Unsigned, because a negative char would widen to a negative int and print as eight hex
    // digits. As it is, a percent sign, two digits and the ending null fill the four bytes of
    // `hex`.
    for (unsigned char const c : text) {
        std::snprintf(hex, sizeof hex, "%%%02X", c);
        out += hex;
    }
    return out;
}

// Gives each test a fresh folder with a download directory named in the saved state, a victim file
// that must stay as it is, and a source file to upload. The tests start their drivers after SetUp,
// so the state file is already in place by then.
class LinkSchemeTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(downloads());
        std::filesystem::create_directories(dir_.path() / "data/app.varnello.desktop");
        // The unnamed stream is destroyed at the end of the statement, which flushes and closes
        // the file before a driver starts.
        std::ofstream{dir_.path() / "data/app.varnello.desktop/state.json"}
            << core::to_text(core::Json{{"downloadDir", downloads().string()}});
        std::ofstream{victim()} << "precious";
        // Five bytes, matching the "len" of 5 that the upload command gives.
        std::ofstream{source()} << "piece";
    }

    // The three paths are siblings, so the victim and the source do not count when a test checks
    // that the download folder is empty.
    std::filesystem::path downloads() const { return dir_.path() / "downloads"; }
    std::filesystem::path victim() const { return dir_.path() / "victim.txt"; }
    std::filesystem::path source() const { return dir_.path() / "source.bin"; }

    // Both kinds of transfer with the same link; their two answers.
    std::pair<core::Json, core::Json> put_and_get(DriverSession& driver, std::string const& url, int n) {
        // Ids are 2n for the upload and 2n + 1 for the download: n = 1 gives 2 and 3, n = 2 gives
        // 4 and 5, so none repeats within a session as long as n grows. Each answer is taken
        // before the next command goes out, which keeps the two apart.
        driver.send(core::to_text(core::Json{{"id", 2 * n},
                                             {"cmd", "vn_put"},
                                             {"args",
                                              {{"key", "up"},
                                               {"path", source().string()},
                                               {"offset", 0},
                                               {"len", 5},
                                               {"url", url},
                                               {"headers", core::Json::object()}}}}));
        auto put = driver.next_answer();
        driver.send(core::to_text(core::Json{
            {"id", 2 * n + 1},
            {"cmd", "vn_get"},
            {"args", {{"key", "down"}, {"url", url}, {"rel", "got-" + std::to_string(n)}, {"size", 8}}}}));
        auto get = driver.next_answer();
        return {put, get};
    }

    testing::TempDir dir_;
    // Stands for any service on this machine: it must never see a connection.
    StorageServer bystander_;
};

TEST_F(LinkSchemeTest, OnlyHttpAndHttpsLinksAreUsedAndOthersTouchNothing) {
    std::string const peer = "127.0.0.1:" + std::to_string(bystander_.port());
    // Links with a host point at the bystander, so an attempt to follow one would show in its
    // connection count. The last three have no scheme at the very start: a bare host and port, a
    // space before "http", and an empty link.
    std::string const refused[] = {
        "file://" + victim().string(),
        "FILE://" + victim().string(),
        "gopher://" + peer + "/_FLUSHALL%0D%0A",
        "dict://" + peer + "/info",
        "ftp://" + peer + "/x",
        "smb://" + peer + "/share/x",
        "telnet://" + peer,
        "ldap://" + peer + "/",
        peer + "/no-scheme",
        " http://" + peer + "/leading-space",
        "",
    };
    DriverSession driver{{}, dir_.path() / "data", {"HOME=" + dir_.path().string()}};
    int n = 0;
    for (auto const& url : refused) {
        SCOPED_TRACE(url);
        auto const [put, get] = put_and_get(driver, url, ++n);
        EXPECT_EQ(put.value("err", ""), "only http and https links can be used") << put;
        EXPECT_EQ(get.value("err", ""), "only http and https links can be used") << get;
    }
    // An upload that obeyed a file link would put "piece" here, so one look after the loop covers
    // all the links.
    EXPECT_EQ(read_whole(victim()), "precious");
    EXPECT_EQ(bystander_.connections_accepted(), 0u);
    // Not even the download's partial file was made.
    EXPECT_TRUE(std::filesystem::is_empty(downloads()));
    driver.end_input();
    EXPECT_EQ(driver.wait(), 0);
}

TEST_F(LinkSchemeTest, ARedirectToAnotherSchemeIsRefusedAtOnce) {
    // A second server, apart from the bystander, because the first request of each transfer is
    // meant to arrive; the bystander's count can then still be required to be 0.
    StorageServer storage;
    std::string const peer = "127.0.0.1:" + std::to_string(bystander_.port());
    // Four targets with an upload and a download each make the 8 requests expected at the end; a
    // retry would raise that number.
    std::string const targets[] = {
        "file://" + victim().string(),
        "gopher://" + peer + "/_FLUSHALL%0D%0A",
        "ftp://" + peer + "/x",
        "dict://" + peer + "/info",
    };
    DriverSession driver{{}, dir_.path() / "data", {"HOME=" + dir_.path().string()}};
    int n = 0;
    for (auto const& target : targets) {
        SCOPED_TRACE(target);
        // 307 keeps the method, so the upload would follow it with its body.
        auto const [put, get] =
            put_and_get(driver, storage.url("/moved?status=307&location=" + percent_encoded(target)), ++n);
        EXPECT_EQ(put.value("err", ""), "a redirect led to a link that is not http or https") << put;
        EXPECT_EQ(get.value("err", ""), "a redirect led to a link that is not http or https") << get;
    }
    EXPECT_EQ(read_whole(victim()), "precious");
    EXPECT_EQ(bystander_.connections_accepted(), 0u);
    // Refused once per transfer: a download does not try such a piece again.
    EXPECT_EQ(storage.requests().size(), 2 * std::size(targets));
    // The input is ended before the wait; an exit status of 0 shows that the refusals did not make
    // the session itself fail.
    driver.end_input();
    EXPECT_EQ(driver.wait(), 0);
}

} // namespace
} // namespace varnello::net
