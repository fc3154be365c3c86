// The file commands end to end through varnello-headless, including the Save dialog protocol.
#include "support/temp_dir.hpp"

#include "core/json.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <stdexcept>

#include <gtest/gtest.h>

extern char** environ;

namespace varnello {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One driver process spoken to line by line, so that a test can answer what the driver prints.
class DriverSession {
public:
    DriverSession(std::vector<std::string> args, fs::path const& data_home) {
        int in_pipe[2];
        int out_pipe[2];
        if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0)
            throw std::runtime_error{"pipe failed"};
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
        ::posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
        args.insert(args.begin(), VARNELLO_HEADLESS_BIN);
        std::vector<char*> argv;
        for (auto& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        std::vector<std::string> env_text{"XDG_DATA_HOME=" + data_home.string()};
        for (char** e = environ; *e != nullptr; ++e)
            if (!std::string_view{*e}.starts_with("XDG_DATA_HOME="))
                env_text.emplace_back(*e);
        std::vector<char*> env;
        for (auto& entry : env_text)
            env.push_back(entry.data());
        env.push_back(nullptr);
        int const spawned = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), env.data());
        ::posix_spawn_file_actions_destroy(&actions);
        ::close(in_pipe[0]);
        ::close(out_pipe[1]);
        in_ = in_pipe[1];
        out_ = out_pipe[0];
        if (spawned != 0)
            throw std::runtime_error{"spawn failed"};
    }
    ~DriverSession() {
        end_input();
        ::close(out_);
        if (pid_ > 0 && !waited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    DriverSession(DriverSession const&) = delete;
    DriverSession& operator=(DriverSession const&) = delete;

    void send(std::string_view line) {
        std::string text{line};
        text += '\n';
        ASSERT_EQ(::write(in_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    void end_input() {
        if (in_ >= 0)
            ::close(in_);
        in_ = -1;
    }
    // The next output line, or nothing after 20 s or at the end of output.
    std::optional<core::Json> next() {
        auto const deadline = std::chrono::steady_clock::now() + 20s;
        while (true) {
            if (auto const end = buffer_.find('\n'); end != std::string::npos) {
                std::string const line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return core::Json::parse(line);
            }
            auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd ready{out_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0)
                return std::nullopt;
            char chunk[65536];
            ssize_t const n = ::read(out_, chunk, sizeof chunk);
            if (n <= 0)
                return std::nullopt;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }
    // Skips lines until one matches, collecting the skipped ones.
    core::Json next_where(std::function<bool(core::Json const&)> const& wanted,
                          std::vector<core::Json>* skipped = nullptr) {
        while (auto line = next()) {
            if (wanted(*line))
                return *line;
            if (skipped)
                skipped->push_back(*line);
        }
        ADD_FAILURE() << "the driver ended without the line looked for";
        return nullptr;
    }
    // The next answer to a call (tray and other window actions are passed over).
    core::Json next_answer(std::vector<core::Json>* skipped = nullptr) {
        return next_where(
            [](core::Json const& line) { return line.contains("id") && !line.contains("host"); }, skipped);
    }
    core::Json next_host(std::string_view action) {
        return next_where([&](core::Json const& line) { return line.value("host", "") == action; });
    }
    int wait() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        waited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    bool waited_ = false;
    std::string buffer_;
};

class FilesDriverTest : public ::testing::Test {
protected:
    fs::path tree() const { return dir_.path() / "tree"; }
    void file(fs::path const& rel, std::string_view content) {
        fs::create_directories((tree() / rel).parent_path());
        std::ofstream{tree() / rel, std::ios::binary} << content;
    }

    testing::TempDir dir_;
};

TEST_F(FilesDriverTest, QueriesAndProjectsAnswerAsJsonLines) {
    file("Card/CLIP/C0001.MXF", "12345");
    DriverSession driver{{}, dir_.path() / "data"};
    core::Json const stat{
        {"id", 1}, {"cmd", "vn_stat"}, {"args", {{"paths", {tree() / "Card"}}, {"depth", nullptr}}}};
    driver.send(stat.dump());
    auto answer = driver.next_answer();
    ASSERT_TRUE(answer["ok"].is_array()) << answer;
    EXPECT_EQ(answer["ok"][0]["rel"], "Card/CLIP/C0001.MXF");

    driver.send(core::Json{{"id", 2}, {"cmd", "vn_stat"}, {"args", {{"paths", {"/no/such"}}}}}.dump());
    EXPECT_EQ(driver.next_answer()["err"], "/no/such: No such file or directory (os error 2)");
    driver.send(R"({"id":3,"cmd":"vn_stat","args":{"paths":["/"],"depth":-1}})");
    EXPECT_TRUE(driver.next_answer()["err"].get<std::string>().starts_with("invalid args `depth`"));

    driver.send(R"({"id":4,"cmd":"vn_project_set","args":{"id":"p-1","value":{"saved":2,"id":"p-1"}}})");
    EXPECT_EQ(driver.next_answer(), core::Json::parse(R"({"id":4,"ok":null})"));
    driver.send(R"({"id":5,"cmd":"vn_project_list","args":{}})");
    EXPECT_EQ(driver.next_answer(), core::Json::parse(R"({"id":5,"ok":[{"id":"p-1","saved":2}]})"));
    driver.send(R"({"id":6,"cmd":"vn_open","args":{"url":"https://example.com/x"}})");
    EXPECT_EQ(driver.next_host("open_uri"),
              core::Json::parse(R"({"host":"open_uri","uri":"https://example.com/x"})"));
    driver.end_input();
    EXPECT_EQ(driver.wait(), 0);
}

TEST_F(FilesDriverTest, LocateSearchesTheGivenRootsAndReportsProgress) {
    file("a/CLIP.MXF", "123");
    file("b/clip.mxf", "123");
    fs::create_directories(dir_.path() / "empty");
    DriverSession driver{{"--locate-roots", (dir_.path() / "empty").string() + "::" + tree().string()},
                         dir_.path() / "data"};
    driver.send(
        R"({"id":1,"cmd":"vn_locate","args":{"wants":[["/gone/x","clip.mxf",3],{"path":"/y","name":"z","size":1,"extra":0}]}})");
    std::vector<core::Json> skipped;
    auto answer = driver.next_answer(&skipped);
    std::vector<std::string> found = answer["ok"][0];
    std::ranges::sort(found);
    EXPECT_EQ(found,
              (std::vector<std::string>{(tree() / "a/CLIP.MXF").string(), (tree() / "b/clip.mxf").string()}));
    EXPECT_EQ(answer["ok"][1], core::Json::array());
    std::vector<core::Json> events;
    for (auto const& line : skipped)
        if (line.value("event", "") == "vn-locate")
            events.push_back(line["payload"]);
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.front(), core::Json::parse(R"({"dirs":0,"found":0,"of":2})"));
    EXPECT_EQ(events.back(), core::Json::parse(R"({"dirs":4,"found":1,"of":2})"));

    driver.send(R"({"id":2,"cmd":"vn_locate","args":{"wants":[{"path":"/x","name":"y"}]}})");
    EXPECT_EQ(driver.next_answer()["err"],
              "invalid args `wants` for command `vn_locate`: missing field `size`");
    driver.end_input();
    EXPECT_EQ(driver.wait(), 0);
}

TEST_F(FilesDriverTest, SaveGoesThroughTheDialogProtocol) {
    DriverSession driver{{}, dir_.path() / "data"};
    fs::create_directories(tree());
    std::string const chosen = (tree() / "saved.txt").string();

    driver.send(R"({"id":1,"cmd":"vn_save","args":{"name":"A/B:C.txt","text":"hello"}})");
    auto dialog = driver.next_host("save_dialog");
    EXPECT_EQ(dialog["host"], "save_dialog");
    EXPECT_EQ(dialog["name"], "A_B_C.txt");
    driver.send(core::Json{{"dialog", dialog["dialog"]}, {"path", chosen}}.dump());
    EXPECT_EQ(driver.next_answer(),
              (core::Json{{"id", 1},
                          {"ok", {{"bytes", 5}, {"name", "saved.txt"}, {"ok", true}, {"path", chosen}}}}));

    driver.send(R"({"id":2,"cmd":"vn_save","args":{"name":"x","dataB64":"aGk="}})");
    driver.send(core::Json{{"dialog", driver.next_host("save_dialog")["dialog"]}, {"cancel", true}}.dump());
    EXPECT_EQ(driver.next_answer(), core::Json::parse(R"({"id":2,"ok":{"cancelled":true}})"));

    // A dialog still open when input ends goes away unanswered.
    driver.send(R"({"id":3,"cmd":"vn_save","args":{"name":"x","text":"t"}})");
    driver.next_host("save_dialog");
    driver.end_input();
    EXPECT_EQ(driver.next_answer(), core::Json::parse(R"({"id":3,"err":"channel closed"})"));
    EXPECT_EQ(driver.wait(), 0);
}

} // namespace
} // namespace varnello
