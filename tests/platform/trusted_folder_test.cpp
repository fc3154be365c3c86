#include "platform/trusted_folder.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

namespace fs = std::filesystem;
using varnello::platform::check_code_folder;
using varnello::platform::ready_code_file;

namespace {

// Someone who is not the test's user, for folders and files that belong to them.
constexpr uid_t Stranger = 4242;

std::string read(fs::path const& path) {
    std::ifstream in{path, std::ios::binary};
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write(fs::path const& path, std::string const& bytes, mode_t mode = 0644) {
    std::ofstream{path, std::ios::binary} << bytes;
    ::chmod(path.c_str(), mode);
}

// Acts as an ordinary user for its lifetime: as root, the user `Stranger + 1`, to whom `tree` is given.
class AsUser {
public:
    explicit AsUser(std::optional<fs::path> const& tree = std::nullopt) {
        if (::geteuid() != 0)
            return;
        if (tree) {
            EXPECT_EQ(::chown(tree->c_str(), Ordinary, Ordinary), 0);
        }
        EXPECT_EQ(::setegid(Ordinary), 0);
        EXPECT_EQ(::seteuid(Ordinary), 0);
        switched_ = true;
    }
    ~AsUser() {
        if (switched_) {
            EXPECT_EQ(::seteuid(0), 0);
            EXPECT_EQ(::setegid(0), 0);
        }
    }
    AsUser(AsUser const&) = delete;
    AsUser& operator=(AsUser const&) = delete;

    static constexpr uid_t Ordinary = Stranger + 1;

private:
    bool switched_ = false;
};

struct Refusal {
    char const* name;
    std::function<void(fs::path const& folder)> spoil;
    char const* says;
    bool needs_root = false;
};

} // namespace

// A folder under the temporary folder (sticky and open to all, which is fine above) holding one
// module, then spoiled one way: each is refused.
TEST(CodeFolder, RefusesWhatOthersCanChange) {
    std::vector<Refusal> const cases{
        {"nothing wrong", [](fs::path const&) {}, ""},
        {"folder group-writable", [](fs::path const& f) { ::chmod(f.c_str(), 0775); },
         "can be changed by other users"},
        {"folder world-writable", [](fs::path const& f) { ::chmod(f.c_str(), 0757); },
         "can be changed by other users"},
        {"folder open to all though sticky", [](fs::path const& f) { ::chmod(f.c_str(), 01777); },
         "can be changed by other users"},
        {"folder above writable by others", [](fs::path const& f) { ::chmod(f.parent_path().c_str(), 0777); },
         "can be changed by other users"},
        {"file group-writable", [](fs::path const& f) { ::chmod((f / "m.so").c_str(), 0664); },
         "can be changed by other users"},
        {"folder a link",
         [](fs::path const& f) {
             fs::rename(f, f.parent_path() / "real");
             fs::create_directory_symlink("real", f);
         },
         "is a link or not a folder"},
        {"file a link",
         [](fs::path const& f) {
             fs::rename(f / "m.so", f / "real");
             fs::create_symlink("real", f / "m.so");
         },
         "is not a regular file"},
        {"another entry a folder", [](fs::path const& f) { fs::create_directory(f / "sub"); },
         "is not a regular file"},
        {"folder of another user", [](fs::path const& f) { ASSERT_EQ(::chown(f.c_str(), Stranger, 0), 0); },
         "belongs to another user", true},
        {"folder above of another user",
         [](fs::path const& f) { ASSERT_EQ(::chown(f.parent_path().c_str(), Stranger, 0), 0); },
         "belongs to another user", true},
        {"file of another user",
         [](fs::path const& f) { ASSERT_EQ(::chown((f / "m.so").c_str(), Stranger, 0), 0); },
         "belongs to another user", true},
        {"another library of another user",
         [](fs::path const& f) {
             write(f / "other.so", "x");
             ASSERT_EQ(::chown((f / "other.so").c_str(), Stranger, 0), 0);
         },
         "belongs to another user", true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needs_root && ::geteuid() != 0)
            continue; // only root can give a folder away
        varnello::testing::TempDir dir;
        fs::path const folder = dir.path() / "lib" / "mod";
        fs::create_directories(folder);
        ::chmod((dir.path() / "lib").c_str(), 0755);
        ::chmod(folder.c_str(), 0755);
        write(folder / "m.so", "module");
        c.spoil(folder);
        auto const checked = check_code_folder(folder, ::geteuid());
        if (*c.says == '\0') {
            EXPECT_TRUE(checked) << checked.error().text();
            continue;
        }
        ASSERT_FALSE(checked);
        EXPECT_NE(checked.error().text().find(c.says), std::string::npos) << checked.error().text();
    }
    EXPECT_FALSE(check_code_folder("relative/folder", ::geteuid()));
}

// In a folder of the user's own, the file is made to hold the bytes: folders made as needed, other
// bytes replaced by renaming (whoever has the old file open keeps it), equal bytes left alone.
TEST(CodeFolder, ReadiesTheFileInTheUsersOwnFolder) {
    varnello::testing::TempDir dir;
    fs::path const folder = dir.path() / "home" / "lib" / "mod";
    AsUser const as{dir.path()};
    uid_t const user = ::geteuid();

    ASSERT_TRUE(ready_code_file(folder, "m.so", "first", user));
    EXPECT_EQ(read(folder / "m.so"), "first");
    auto const others_write = fs::perms::group_write | fs::perms::others_write;
    for (auto const& made : {folder.parent_path().parent_path(), folder.parent_path(), folder})
        EXPECT_EQ(fs::status(made).permissions() & others_write, fs::perms::none) << made;
    EXPECT_EQ(fs::status(folder / "m.so").permissions(), fs::perms{0644});

    struct stat before {};
    ASSERT_EQ(::stat((folder / "m.so").c_str(), &before), 0);
    ASSERT_TRUE(ready_code_file(folder, "m.so", "first", user));
    struct stat after {};
    ASSERT_EQ(::stat((folder / "m.so").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "equal bytes were written again";

    int const old = ::open((folder / "m.so").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(old, 0);
    ::chmod((folder / "m.so").c_str(), 0666); // what another user could change is replaced too
    ASSERT_TRUE(ready_code_file(folder, "m.so", "second", user));
    EXPECT_EQ(read(folder / "m.so"), "second");
    EXPECT_EQ(fs::status(folder / "m.so").permissions(), fs::perms{0644});
    char held[5] = {};
    EXPECT_EQ(::pread(old, held, sizeof held, 0), 5);
    EXPECT_EQ(std::string(held, 5), "first");
    ::close(old);
    EXPECT_EQ(std::distance(fs::directory_iterator{folder}, fs::directory_iterator{}), 1) << "a leftover";

    // A folder of the user's own under one that others can change: nothing is written there.
    ::chmod((dir.path() / "home").c_str(), 0777);
    fs::remove(folder / "m.so");
    EXPECT_FALSE(ready_code_file(folder, "m.so", "third", user));
    EXPECT_FALSE(fs::exists(folder / "m.so"));
}

// A folder of root's, as a package manager keeps it, is only checked: its file is loaded as it is,
// and a missing one is not made.
TEST(CodeFolder, OnlyChecksRootsFolder) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can make a folder of root's for another user";
    varnello::testing::TempDir dir;
    fs::path const folder = dir.path() / "usr" / "lib" / "mod";
    fs::create_directories(folder);
    for (auto const& made : {dir.path() / "usr", folder.parent_path(), folder})
        ::chmod(made.c_str(), 0755);
    ::chmod(dir.path().c_str(), 0755);
    write(folder / "m.so", "packaged");
    {
        AsUser const as;
        uid_t const user = ::geteuid();
        EXPECT_TRUE(ready_code_file(folder, "m.so", "carried", user));
        EXPECT_EQ(read(folder / "m.so"), "packaged");
        EXPECT_FALSE(ready_code_file(folder, "other.so", "carried", user));
        EXPECT_FALSE(fs::exists(folder / "other.so"));
    }
    // Root itself never writes, even where it could.
    EXPECT_TRUE(ready_code_file(folder, "m.so", "carried", 0));
    EXPECT_EQ(read(folder / "m.so"), "packaged");
}
