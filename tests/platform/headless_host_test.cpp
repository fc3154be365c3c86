/*
 * Runs the headless host inside the test process, with its line writer pointed at a pipe, and
 * compares the exact lines that each call prints. Reading the pipe also empties it, so a second
 * look shows only what was printed since the first. Save dialogs and tray choices go the other
 * way: the test hands the host an answer or an item id, and the host calls back the handler it was
 * given earlier.
 */
#include "platform/headless/headless_host.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace varnello::platform::headless {
namespace {

// Collects what the host prints into a pipe.
class HeadlessHostTest : public ::testing::Test {
protected:
    // Made before the writer, which needs its descriptor.
    struct Pipe {
        // Without O_NONBLOCK the last read in printed() would wait for ever, since this process
        // holds the write end open itself. With it, reading an empty pipe fails and ends the loop.
        Pipe() { EXPECT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0); }
        ~Pipe() {
            ::close(fds[0]);
            ::close(fds[1]);
        }
        int fds[2]{-1, -1};
    };

    std::string printed() {
        std::string text;
        char buffer[4096];
        for (ssize_t n; (n = ::read(pipe_.fds[0], buffer, sizeof buffer)) > 0;)
            text.append(buffer, static_cast<std::size_t>(n));
        return text;
    }

    // Members are destroyed in reverse order, so the host and the writer are gone before the pipe
    // closes its descriptors.
    Pipe pipe_;
    LineWriter out_{pipe_.fds[1]};
    MainQueue main_;
    HeadlessHost host_{out_, main_};
};

TEST_F(HeadlessHostTest, PrintsEventsAndWindowActionsAsLines) {
    // The payload is JSON text already and goes into the line as it is, without being quoted
    // again.
    host_.emit("vn-progress", R"({"k":5})");
    host_.emit("vn-about", "null");
    host_.show_main_window();
    // No theme means following the system, and is printed as "system".
    host_.set_theme(std::nullopt);
    EXPECT_TRUE(host_.open_uri("https://varnello.app/help"));
    EXPECT_EQ(printed(), R"({"event":"vn-progress","payload":{"k":5}})"
                         "\n"
                         R"({"event":"vn-about","payload":null})"
                         "\n"
                         R"({"host":"show_main_window"})"
                         "\n"
                         R"({"host":"set_theme","theme":"system"})"
                         "\n"
                         R"({"host":"open_uri","uri":"https://varnello.app/help"})"
                         "\n");
}

TEST_F(HeadlessHostTest, SaveDialogsWaitForTheirOwnAnswer) {
    std::vector<std::optional<std::string>> answers;
    host_.save_dialog({"/home/u/Downloads", "cut.mp4"}, [&](auto path) { answers.push_back(path); });
    host_.save_dialog({"/home/u/Downloads", "b.txt"}, [&](auto path) { answers.push_back(path); });
    EXPECT_EQ(printed(), R"({"host":"save_dialog","dialog":1,"folder":"/home/u/Downloads","name":"cut.mp4"})"
                         "\n"
                         R"({"host":"save_dialog","dialog":2,"folder":"/home/u/Downloads","name":"b.txt"})"
                         "\n");
    // Answered in the opposite order to their opening, so a host that ignored the number and took
    // the oldest dialog would be caught. An answered dialog is gone: the second answer to 1 is
    // refused, and its handler isn't called again.
    EXPECT_TRUE(host_.answer_dialog(2, std::nullopt));
    EXPECT_TRUE(host_.answer_dialog(1, "/tmp/cut.mp4"));
    EXPECT_FALSE(host_.answer_dialog(1, "/tmp/again"));
    EXPECT_EQ(answers, (std::vector<std::optional<std::string>>{std::nullopt, "/tmp/cut.mp4"}));
}

TEST_F(HeadlessHostTest, DroppedDialogsAreNeverAnswered) {
    auto alive = std::make_shared<int>(0);
    std::weak_ptr<int> watch = alive;
    bool answered = false;
    // Moving the pointer in leaves the handler as its only owner, so the weak pointer expires
    // exactly when the host lets go of the handler.
    host_.save_dialog({"/", "x"}, [&answered, alive = std::move(alive)](auto) { answered = true; });
    host_.drop_dialogs();
    EXPECT_TRUE(watch.expired()); // the waiting side sees its channel close
    EXPECT_FALSE(answered);
}

TEST_F(HeadlessHostTest, TrayChoicesReachTheMenuHandler) {
    std::string chosen;
    auto tray = host_.make_tray(
        {"main", "Varnello", {{"open", "Open Varnello"}}, "", [&](auto const& id) { chosen = id; }});
    ASSERT_TRUE(tray);
    (*tray)->set_tooltip("Varnello: Uploading");
    EXPECT_TRUE(host_.select_tray_item("open"));
    EXPECT_EQ(chosen, "open");
    EXPECT_EQ(
        printed(),
        R"({"host":"tray","id":"main","tooltip":"Varnello","menu":[{"id":"open","text":"Open Varnello"}]})"
        "\n"
        R"({"host":"tray_tooltip","text":"Varnello: Uploading"})"
        "\n");
}

} // namespace
} // namespace varnello::platform::headless
