/*
 * Exercises a store that keeps each project as one JSON file, through its set, get, list, delete
 * and plain read calls. The fixture gives every test its own temporary folder to act as
 * application data, so no test sees another's files. Tests either save through the calls and
 * inspect the files that result, or plant files by hand and see what the calls make of them. A
 * refused save or delete comes back as an error text, while a missing or damaged document isn't an
 * error: it reads as the body "null".
 */
#include "files/project_store.hpp"

#include "support/file_size_limit.hpp"
#include "support/temp_dir.hpp"

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

namespace varnello::files {
namespace {

class ProjectStoreTest : public ::testing::Test {
protected:
    // Only builds the path, as folder() does. Nothing exists there until put_file() or a
    // successful set() makes it, and the first test depends on that.
    std::filesystem::path app_data() const { return dir_.path() / "app.varnello.desktop"; }
    std::filesystem::path folder() const { return app_data() / "projects"; }

    // Goes round the store, so a test can plant damaged text and names the store wouldn't write.
    // The stream is a temporary that closes at the end of its statement, so the text is in the
    // file when this returns.
    void put_file(std::string const& name, std::string_view text) {
        std::filesystem::create_directories(folder());
        std::ofstream{folder() / name, std::ios::binary} << text;
    }
    std::string file_text(std::string const& name) const {
        std::ifstream in{folder() / name, std::ios::binary};
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // The parse result is dereferenced unchecked, so the text must be valid JSON.
    core::Result<core::Answer> set(std::string const& id, std::string_view json) {
        return vn_project_set(app_data(), id, *core::parse_json(json));
    }
    // An unexpected success becomes "<ok>", so a failed comparison prints something readable
    // instead of touching an error that isn't there.
    std::string error_of(core::Result<core::Answer> const& result) {
        return result ? "<ok>" : result.error().text();
    }

    testing::TempDir dir_;
};

TEST_F(ProjectStoreTest, IdsAreCheckedBeforeAnyFolderIsMade) {
    // One character over the longest accepted id; the 48 letters further down are the other side
    // of that limit.
    std::string const too_long(49, 'a');
    for (std::string const& id : {std::string{}, std::string{"a_b"}, std::string{"a.b"}, std::string{"a b"},
                                  std::string{"é"}, std::string{"../x"}, too_long}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(error_of(set(id, "{}")), "that isn't a project");
        EXPECT_EQ(error_of(vn_project_delete(app_data(), id)), "that isn't a project");
        // Reading with a bad id isn't reported as an error: it answers just as a project that was
        // never saved does.
        EXPECT_EQ(vn_project_get(app_data(), id)->body, "null");
        EXPECT_FALSE(read_project(app_data(), id));
    }
    // A successful save creates this folder, as the end of the test shows, so its absence means
    // each refusal came before any work on disk.
    EXPECT_FALSE(std::filesystem::exists(folder()));

    std::string const longest(48, 'Z');
    ASSERT_TRUE(set(longest, "{}"));
    EXPECT_TRUE(std::filesystem::exists(folder() / (longest + ".json")));
}

TEST_F(ProjectStoreTest, OnlyObjectsAreSavedAndThatCheckComesFirst) {
    for (std::string_view value : {"[]", "null", "1", "\"x\""}) {
        SCOPED_TRACE(value);
        EXPECT_EQ(error_of(set("p1", value)), "a project is an object");
        // The underscore alone would get this id refused, so seeing the message about objects
        // shows that the value is checked before the id.
        EXPECT_EQ(error_of(set("bad_id", value)), "a project is an object");
    }
}

TEST_F(ProjectStoreTest, SetWritesCompactSortedTextAndGetReadsItBack) {
    // Keys go in as z, saved, name and come out as name, saved, z. The object nested in the array
    // is sorted too, but the array keeps its own order.
    ASSERT_TRUE(set("Ab-1", R"({"z":[1,{"b":2,"a":1}],"saved":3,"name":"x"})"));
    EXPECT_EQ(file_text("Ab-1.json"), R"({"name":"x","saved":3,"z":[1,{"a":1,"b":2}]})");
    EXPECT_EQ(vn_project_get(app_data(), "Ab-1")->body, R"({"name":"x","saved":3,"z":[1,{"a":1,"b":2}]})");
    EXPECT_EQ(vn_project_get(app_data(), "ab-1")->body, "null"); // case matters
    // One entry means that no temporary file was left beside the document and that asking for
    // "ab-1" created nothing.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator{folder()}, {}), 1);

    ASSERT_TRUE(set("Ab-1", R"({"saved":4})"));
    EXPECT_EQ((*read_project(app_data(), "Ab-1"))["saved"], 4);
}

TEST_F(ProjectStoreTest, SizeLimitIsOnTheSerialisedText) {
    // {"a":"…"} is 8 bytes around the string.
    core::Json document{{"a", std::string(MaxProjectBytes - 8 + 1, 'x')}};
    // The string holds MaxProjectBytes - 7 letters; with the 8 bytes around it the text is one
    // byte over the limit.
    EXPECT_EQ(error_of(vn_project_set(app_data(), "big", document)), "that project is too large to save");
    EXPECT_FALSE(std::filesystem::exists(folder() / "big.json"));
    // One letter fewer brings the text to exactly MaxProjectBytes, which is accepted. The
    // reference edits the string inside the document, so the large value isn't copied.
    document["a"].get_ref<std::string&>().pop_back();
    ASSERT_TRUE(vn_project_set(app_data(), "big", document));
    EXPECT_EQ(std::filesystem::file_size(folder() / "big.json"), MaxProjectBytes);
}

TEST_F(ProjectStoreTest, DamagedOrUnreadableDocumentsReadAsNothing) {
    // The last text starts with a complete object, so it reads as nothing only if the whole file
    // has to parse, not just its beginning.
    for (std::string_view text : {"", "{", "[1]", "\"x\"", "{\"a\":1}junk"}) {
        SCOPED_TRACE(text);
        put_file("p.json", text);
        EXPECT_EQ(vn_project_get(app_data(), "p")->body, "null");
    }
    // mkfifo fails when the name is already taken, so the regular file has to go first.
    std::filesystem::remove(folder() / "p.json");
    // A plain blocking open of a FIFO for reading waits for a writer. None ever comes here, so a
    // reader that did that would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo((folder() / "p.json").c_str(), 0600), 0); // must not block the reader
    EXPECT_FALSE(read_project(app_data(), "p"));
    EXPECT_EQ(vn_project_get(app_data(), "never")->body, "null");
}

TEST_F(ProjectStoreTest, ListSortsBySavedStablyAndSkipsWhatIsNotADocument) {
    // The highest "saved" comes first, so c (9) precedes a (5). b has no such field and d holds
    // the text "12", which counts as 0 and not as 12.
    ASSERT_TRUE(set("a", R"({"id":"a","saved":5})"));
    ASSERT_TRUE(set("b", R"({"id":"b"})"));
    ASSERT_TRUE(set("c", R"({"id":"c","saved":9})"));
    ASSERT_TRUE(set("d", R"({"id":"d","saved":"12"})"));
    // From here on nothing may be listed: names without the exact ".json" extension, content that
    // isn't an object, and a folder with a fitting name. The file called just ".json" has no
    // extension at all by the rules of std::filesystem::path.
    put_file("e.json.tmp", R"({"id":"e","saved":1})");
    put_file("f.JSON", R"({"id":"f","saved":1})");
    put_file("g.txt", R"({"id":"g","saved":1})");
    put_file("h.json", "[1]");
    put_file("i.json", "{");
    put_file(".json", R"({"id":".json","saved":1})");
    std::filesystem::create_directories(folder() / "j.json");

    auto const list = core::parse_json(vn_project_list(app_data())->body);
    ASSERT_TRUE(list && list->is_array());
    std::vector<std::string> ids;
    for (auto const& document : *list)
        ids.push_back(document["id"]);
    // "b" and "d" both count as 0 and keep the order the folder lists them in.
    std::vector<std::string> unsaved;
    // The order of a directory_iterator is unspecified, so the expected order is read from the
    // same unchanged folder instead of being written down as b, d.
    for (auto const& entry : std::filesystem::directory_iterator{folder()})
        if (auto const name = entry.path().filename(); name == "b.json" || name == "d.json")
            unsaved.push_back(name.stem());
    // Has to stop the test on a mismatch, because the next line indexes both elements.
    ASSERT_EQ(unsaved.size(), 2u);
    EXPECT_EQ(ids, (std::vector<std::string>{"c", "a", unsaved[0], unsaved[1]}));
}

TEST_F(ProjectStoreTest, ListOfNothingIsEmptyAndDeleteOfNothingSucceeds) {
    // The projects folder doesn't exist yet at this point, and that counts as an empty list.
    EXPECT_EQ(vn_project_list(app_data())->body, "[]");
    EXPECT_EQ(vn_project_delete(app_data(), "never")->body, "null");
    ASSERT_TRUE(set("p", "{}"));
    EXPECT_EQ(vn_project_delete(app_data(), "p")->body, "null");
    EXPECT_FALSE(std::filesystem::exists(folder() / "p.json"));
}

TEST_F(ProjectStoreTest, FailedWritesReportTheSystemTextAndKeepTheOldDocument) {
    ASSERT_TRUE(set("p", R"({"v":1})"));
    // The limit lives only inside the lambda, so it covers the one save and is gone before the
    // results are checked. The new text is 7 characters long against a limit of 4.
    auto const result = [&] {
        testing::FileSizeLimit const full_disk{4};
        return set("p", R"({"v":2})");
    }();
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().text().find("(os error "), std::string::npos);
    EXPECT_EQ(file_text("p.json"), R"({"v":1})");

    // No application data folder at all.
    EXPECT_EQ(error_of(vn_project_list({})), "can't find the application data folder");
}

} // namespace
} // namespace varnello::files
