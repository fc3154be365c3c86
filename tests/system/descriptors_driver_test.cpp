// A restart after an update runs the new program in place of this one: nothing the running program
// holds may pass into it. Every descriptor it makes must be close-on-exec.
#include "core/json.hpp"
#include "support/driver_session.hpp"
#include "support/storage_server.hpp"
#include "support/temp_dir.hpp"
#include "system/signing.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <thread>

#include <gtest/gtest.h>

namespace varnello {
namespace {

using namespace std::chrono_literals;

// Descriptor number → what it is, for every descriptor of `pid` above standard error.
std::map<int, std::string> descriptors_of(pid_t pid) {
    std::map<int, std::string> found;
    std::string const folder = "/proc/" + std::to_string(pid) + "/fd";
    // Linux shows each open descriptor of a process as a symbolic link named by its number.
    for (auto const& entry : std::filesystem::directory_iterator{folder}) {
        int const fd = std::stoi(entry.path().filename().string());
        // The process keeps running meanwhile, so a descriptor may close between the listing and
        // the reading of its link. With an error code that gives an empty text instead of an
        // exception.
        std::error_code gone;
        if (fd > 2)
            found[fd] = std::filesystem::read_symlink(entry.path(), gone).string();
    }
    return found;
}

// Whether the descriptor's "flags:" line in fdinfo holds O_CLOEXEC (02000000 in octal); true for a
// descriptor closed meanwhile.
bool close_on_exec(pid_t pid, int fd) {
    // If the descriptor has closed, this file can't be opened, the loop below reads no line and
    // the function returns true.
    std::ifstream info{"/proc/" + std::to_string(pid) + "/fdinfo/" + std::to_string(fd)};
    // For a line with 02100002 after "flags:", substr(6) leaves a tab and the number; stoul skips
    // the tab and reads octal, and the mask leaves 02000000, so the answer is true.
    for (std::string line; std::getline(info, line);)
        if (line.starts_with("flags:"))
            return (std::stoul(line.substr(6), nullptr, 8) & 02000000) != 0;
    return true;
}

std::uint16_t port_of(std::string const& url) {
    auto const colon = url.find(':', url.find("//"));
    return static_cast<std::uint16_t>(std::stoi(url.substr(colon + 1)));
}

// Drives the program through network, file and media work, then inspects its descriptors from
// outside while it still runs, so that pooled connections and listening sockets are among them.
TEST(Descriptors, EveryDescriptorTheProgramMakesIsCloseOnExec) {
    testing::TempDir dir;
    auto const downloads = dir.path() / "downloads";
    auto const site = dir.path() / "site";
    std::filesystem::create_directories(downloads);
    std::filesystem::create_directories(site / "transfers/desktop");
    std::filesystem::create_directories(dir.path() / "data/app.varnello.desktop");
    // The temporary stream closes at the end of the statement, so the state is complete on disk
    // before the driver starts.
    std::ofstream{dir.path() / "data/app.varnello.desktop/state.json"}
        << core::to_text(core::Json{{"downloadDir", downloads.string()}});
    testing::write_whole(site / "transfers/desktop/latest.json",
                         R"({"version":"0.3.5","url":"http://127.0.0.1:1/p","signature":"s"})");
    auto const clip = dir.path() / "clip.mxf";
    testing::write_whole(clip, std::string(100'000, 'c'));
    testing::write_whole(dir.path() / "program", "old program");

    testing::StorageServer::Options options;
    options.root = site;
    testing::StorageServer storage{options};
    // Declared after the storage server and so destroyed before it: the server outlives the
    // program that holds connections to it.
    testing::DriverSession driver{
        {"--update-origin", storage.url(""), "--install-path", (dir.path() / "program").string()},
        dir.path() / "data",
        {"HOME=" + dir.path().string()}};
    // The id lives in the closure, which is why it is mutable, and each request gets the next
    // number. Waiting for the answer keeps the calls from overlapping. A failure is noted with
    // EXPECT because ASSERT can't be used in a function that returns a value.
    auto call = [&driver, id = 0](std::string const& cmd, core::Json args) mutable {
        driver.send(core::to_text(core::Json{{"id", ++id}, {"cmd", cmd}, {"args", std::move(args)}}));
        auto answer = driver.next_answer();
        EXPECT_TRUE(answer.contains("ok") || answer.contains("bytes")) << cmd << ": " << answer;
        return answer;
    };

    // The HTTP client, with connections left in its pool: a download, an upload, an update check.
    call("vn_get",
         {{"key", "d"}, {"url", storage.url("/gen/1048576")}, {"rel", "got.bin"}, {"size", 1048576}});
    call("vn_put", {{"key", "u"},
                    {"path", clip.string()},
                    {"offset", 0},
                    {"len", 1000},
                    {"url", storage.url("/up")},
                    {"headers", core::Json::object()}});
    call("vn_update_check", core::Json::object());
    // The result of the check comes as an event apart from the answer, so the test waits for it
    // before going on.
    driver.next_where([](core::Json const& line) { return line.value("event", "") == "vn-update-checked"; });
    // Files and folders.
    call("vn_store_set", {{"key", "theme"}, {"value", "dark"}});
    call("vn_project_set", {{"id", "p1"}, {"value", {{"saved", 1}}}});
    call("vn_read", {{"path", clip.string()}, {"offset", 0}, {"len", 100}});
    call("vn_stat", {{"paths", {dir.path().string()}}, {"depth", 3}});
    // The media server, with a connection it has taken.
    auto const media_url = call("vn_media_url", {{"path", clip.string()}}).value("ok", "");
    // The baseline is taken before connecting, so that a larger count afterwards shows the media
    // server's side of the connection.
    auto const before = descriptors_of(driver.pid());
    // This socket belongs to the test process and does not appear among the driver's descriptors.
    int const peer = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port_of(media_url));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(peer, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // connect succeeds once the kernel has queued the connection, which can be before the program
    // accepts it. Polling gives the program up to ten seconds to hold the new descriptor.
    for (auto const deadline = std::chrono::steady_clock::now() + 10s;
         descriptors_of(driver.pid()).size() <= before.size() && std::chrono::steady_clock::now() < deadline;)
        std::this_thread::sleep_for(5ms);

    // Collected rather than checked one by one, so a failure lists each offending number with what
    // it refers to.
    std::vector<std::string> inherited;
    for (auto const& [fd, what] : descriptors_of(driver.pid()))
        if (!close_on_exec(driver.pid(), fd))
            inherited.push_back(std::to_string(fd) + " " + what);
    EXPECT_TRUE(inherited.empty()) << ::testing::PrintToString(inherited);
    ::close(peer);
    driver.end_input();
    EXPECT_EQ(driver.wait(), 0);
}

} // namespace
} // namespace varnello
