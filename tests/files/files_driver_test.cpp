// The file commands end to end through varnello-headless, including the Save dialog protocol.
#include "support/driver_session.hpp"
#include "support/temp_dir.hpp"

#include "core/json.hpp"

#include <algorithm>
#include <chrono>
#include <fstream>

#include <gtest/gtest.h>

namespace varnello {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing::DriverSession;

// The tree and the driver's data folder lie side by side below dir_, so what the driver stores
// never turns up in a listing or search of the tree.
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
    // In these nested braces a list made only of pairs that begin with a string becomes an object,
    // and other lists become arrays. So the braces around the single path make an array with one
    // element.
    core::Json const stat{
        {"id", 1}, {"cmd", "vn_stat"}, {"args", {{"paths", {tree() / "Card"}}, {"depth", nullptr}}}};
    driver.send(stat.dump());
    auto answer = driver.next_answer();
    ASSERT_TRUE(answer["ok"].is_array()) << answer;
    EXPECT_EQ(answer["ok"][0]["rel"], "Card/CLIP/C0001.MXF");

    // depth is left out here and was null in the call before; both get past the argument check.
    driver.send(core::Json{{"id", 2}, {"cmd", "vn_stat"}, {"args", {{"paths", {"/no/such"}}}}}.dump());
    EXPECT_EQ(driver.next_answer()["err"], "/no/such: No such file or directory (os error 2)");
    // A negative number does not fit the unsigned depth. It must be refused with the arguments,
    // since wrapped round it would become a huge depth and the walk would start at the root of the
    // disk.
    driver.send(R"({"id":3,"cmd":"vn_stat","args":{"paths":["/"],"depth":-1}})");
    EXPECT_TRUE(driver.next_answer()["err"].get<std::string>().starts_with("invalid args `depth`"));

    driver.send(R"({"id":4,"cmd":"vn_project_set","args":{"id":"p-1","value":{"saved":2,"id":"p-1"}}})");
    EXPECT_EQ(driver.next_answer(), core::Json::parse(R"({"id":4,"ok":null})"));
    // Reads back what the call before stored, so these two have to stay in this order.
    driver.send(R"({"id":5,"cmd":"vn_project_list","args":{}})");
    EXPECT_EQ(driver.next_answer(), core::Json::parse(R"({"id":5,"ok":[{"id":"p-1","saved":2}]})"));
    driver.send(R"({"id":6,"cmd":"vn_open","args":{"url":"https://example.com/x"}})");
    // Opening a link shows up as a host line on the driver's output, which the test reads in place
    // of a browser starting.
    EXPECT_EQ(driver.next_host("open_uri"),
              core::Json::parse(R"({"host":"open_uri","uri":"https://example.com/x"})"));
    driver.end_input();
    EXPECT_EQ(driver.wait(), 0);
}

TEST_F(FilesDriverTest, LocateSearchesTheGivenRootsAndReportsProgress) {
    file("a/CLIP.MXF", "123");
    file("b/clip.mxf", "123");
    fs::create_directories(dir_.path() / "empty");
    // Several roots go into one argument, joined by a double colon. The first is an empty folder,
    // which adds to the folder count but holds no match.
    DriverSession driver{{"--locate-roots", (dir_.path() / "empty").string() + "::" + tree().string()},
                         dir_.path() / "data"};
    // A want may be an array in the order path, name, size, or an object with named fields, where
    // an unknown one such as extra is ignored.
    driver.send(
        R"({"id":1,"cmd":"vn_locate","args":{"wants":[["/gone/x","clip.mxf",3],{"path":"/y","name":"z","size":1,"extra":0}]}})");
    // Progress events come before the answer, so they are among the lines passed over while
    // waiting for it.
    std::vector<core::Json> skipped;
    auto answer = driver.next_answer(&skipped);
    std::vector<std::string> found = answer["ok"][0];
    // Folders a and b may be listed in either order, so the result is sorted before it is
    // compared.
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
    // The four folders are empty, tree, tree/a and tree/b. found counts wants, not files: two
    // files match clip.mxf, but that is one want of two, as nothing is called z.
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
    // The slash and the colon each become an underscore, so the suggested name is a single file
    // name without a folder part.
    EXPECT_EQ(dialog["name"], "A_B_C.txt");
    // The number from the host line has to come back in the reply, as it ties the reply to the
    // save that is waiting for it.
    driver.send(core::Json{{"dialog", dialog["dialog"]}, {"path", chosen}}.dump());
    EXPECT_EQ(driver.next_answer(),
              (core::Json{{"id", 1},
                          {"ok", {{"bytes", 5}, {"name", "saved.txt"}, {"ok", true}, {"path", chosen}}}}));

    driver.send(R"({"id":2,"cmd":"vn_save","args":{"name":"x","dataB64":"aGk="}})");
    driver.send(core::Json{{"dialog", driver.next_host("save_dialog")["dialog"]}, {"cancel", true}}.dump());
    // Cancelling is a normal outcome, given under ok and not as an err.
    EXPECT_EQ(driver.next_answer(), core::Json::parse(R"({"id":2,"ok":{"cancelled":true}})"));

    // A dialog still open when input ends goes away unanswered.
    driver.send(R"({"id":3,"cmd":"vn_save","args":{"name":"x","text":"t"}})");
    // Reading this line first makes sure the dialog is open before the input ends; otherwise the
    // order of the two would be left to chance.
    driver.next_host("save_dialog");
    driver.end_input();
    EXPECT_EQ(driver.next_answer(), core::Json::parse(R"({"id":3,"err":"channel closed"})"));
    EXPECT_EQ(driver.wait(), 0);
}

} // namespace
} // namespace varnello
