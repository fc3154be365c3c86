/*
 * Works out the user's folders from environment variables, with defaults under the home folder,
 * and lists the folders to search for moved files. Folder variables go through absolute_env, so a
 * relative value counts as unset, and home_dir turns to the password database when HOME gives
 * nothing. The Downloads folder also depends on a small parser for user-dirs.dirs. No state is
 * kept between calls.
 */
#include "platform/known_folders.hpp"

#include "core/this_run.hpp"
#include "core/unique_fd.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varnello::platform {

namespace {

// read_config_file stops once it holds this much. The check comes before each read, so the text
// can end up to 4095 bytes longer.
constexpr std::size_t MaxConfigBytes = 64 * 1024;

// Relative values are invalid in the XDG base directory rules and must be ignored.
std::optional<std::filesystem::path> absolute_env(char const* name) {
    char const* value = std::getenv(name);
    if (value == nullptr || value[0] != '/')
        return std::nullopt;
    return std::filesystem::path{value};
}

// A small text file, or nothing when it can't be read. Opened close-on-exec, which a file stream
// can't do: a program started in place of this one must not inherit it.
std::string read_config_file(std::filesystem::path const& path) {
    // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer; the check for a regular
    // file below then turns it away.
    core::UniqueFd const fd{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    std::string text;
    struct stat info {};
    if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return text;
    char chunk[4096];
    for (ssize_t n; text.size() < MaxConfigBytes && (n = ::read(fd.get(), chunk, sizeof chunk)) > 0;)
        text.append(chunk, static_cast<std::size_t>(n));
    return text;
}

std::optional<std::filesystem::path> home_dir() {
    if (auto home = absolute_env("HOME"))
        return home;
    if (passwd const* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr)
        return std::filesystem::path{entry->pw_dir};
    return std::nullopt;
}

std::optional<std::filesystem::path> config_dir() {
    if (auto config_home = absolute_env("XDG_CONFIG_HOME"))
        return config_home;
    if (auto home = home_dir())
        return *home / ".config";
    return std::nullopt;
}

// One line of user-dirs.dirs: NAME="$HOME/rest" or NAME="/absolute", with backslash escapes inside
// the quotes. Anything else names no folder.
std::optional<std::filesystem::path> user_dir_value(std::string_view line, std::string_view name,
                                                    std::filesystem::path const& home) {
    // Each step cuts what it has matched off the front of `line`, so the next check looks at the
    // first character left.
    auto skip_blanks = [&line] {
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
    };
    skip_blanks();
    if (!line.starts_with(name))
        return std::nullopt;
    // A longer name that starts the same way fails at the '=' below: "XDG_DOWNLOAD_DIRS=" leaves
    // "S=" here.
    line.remove_prefix(name.size());
    skip_blanks();
    if (!line.starts_with('='))
        return std::nullopt;
    line.remove_prefix(1);
    skip_blanks();
    if (!line.starts_with('"'))
        return std::nullopt;
    line.remove_prefix(1);

    std::string value;
    bool closed = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '"') {
            closed = true;
            break;
        }
        // The backslash is dropped and the character after it is taken as it stands, so an escaped
        // quote becomes part of the value and doesn't end it.
        if (line[i] == '\\' && i + 1 < line.size())
            ++i;
        value += line[i];
    }
    if (!closed)
        return std::nullopt;
    if (value.starts_with("$HOME")) {
        std::string_view rest = std::string_view{value}.substr(5);
        // "$HOMER/x" leaves "R/x" here and is refused, because it names a different variable.
        if (!rest.empty() && rest.front() != '/')
            return std::nullopt;
        // The leading slashes have to go: joining a path with an absolute one discards the left
        // side, so home / "/Music" would be just "/Music". A value of "$HOME" or "$HOME/" leaves
        // nothing and means the home folder itself.
        while (rest.starts_with('/'))
            rest.remove_prefix(1);
        return rest.empty() ? home : home / rest;
    }
    if (value.starts_with('/'))
        return std::filesystem::path{value};
    return std::nullopt;
}

} // namespace

core::Result<std::filesystem::path> app_data_dir() {
    if (auto data_home = absolute_env("XDG_DATA_HOME"))
        return *data_home / core::app_identifier();
    if (auto home = home_dir())
        return *home / ".local" / "share" / core::app_identifier();
    return std::unexpected(core::Error::failed("can't find the home folder"));
}

// A folder named in the config file is returned without a look at whether it exists; that check
// applies only to the fallback. Without a home folder there is no answer, even if the file gives
// an absolute path.
std::optional<std::filesystem::path> downloads_dir() {
    auto const home = home_dir();
    if (!home)
        return std::nullopt;
    if (auto const config = config_dir()) {
        std::istringstream in{read_config_file(*config / "user-dirs.dirs")};
        std::optional<std::filesystem::path> found;
        // The last assignment wins, as when the shell sources the file.
        for (std::string line; std::getline(in, line);)
            if (auto value = user_dir_value(line, "XDG_DOWNLOAD_DIR", *home))
                found = std::move(value);
        if (found)
            return found;
    }
    std::error_code error;
    if (std::filesystem::is_directory(*home / "Downloads", error))
        return *home / "Downloads";
    return std::nullopt;
}

std::filesystem::path temp_dir() {
    if (auto tmp = absolute_env("TMPDIR"))
        return *tmp;
    return "/tmp";
}

std::vector<std::filesystem::path> search_roots() {
    std::vector<std::filesystem::path> roots;
    std::vector<std::pair<dev_t, ino_t>> seen;
    // stat follows links, so a link to a folder counts as a folder. When two names lead to the
    // same one, the first to be added stays, which makes the order of the calls below matter.
    auto add = [&](std::filesystem::path const& folder) {
        struct stat info {};
        if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
            return;
        // The same folder reached by two names (a link, a bind mount) is walked once.
        std::pair const id{info.st_dev, info.st_ino};
        if (std::ranges::find(seen, id) != seen.end())
            return;
        seen.push_back(id);
        roots.push_back(folder);
    };
    std::string user;
    // A name with a slash in it would lead to some deeper folder once joined to "/media", so it is
    // passed over for the one in the password database.
    if (char const* name = std::getenv("USER");
        name != nullptr && *name != '\0' && std::string_view{name}.find('/') == std::string_view::npos)
        user = name;
    else if (passwd const* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_name != nullptr)
        user = entry->pw_name;
    // The user's own folder in /media holds volumes that are roots themselves, so it isn't one.
    auto add_each_inside = [&](std::filesystem::path const& parent) {
        std::error_code error;
        std::vector<std::filesystem::path> inside;
        // When the folder can't be opened, `error` is set and the iterator is already at its end,
        // so a missing parent adds nothing and throws nothing.
        for (auto const& entry : std::filesystem::directory_iterator{parent, error}) {
            std::string const name = entry.path().filename().string();
            if (!name.starts_with('.') && !(parent == "/media" && name == user))
                inside.push_back(entry.path());
        }
        // Directories list their entries in no fixed order; sorting makes the order of the roots
        // repeatable.
        std::ranges::sort(inside);
        for (auto const& folder : inside)
            add(folder);
    };

    if (auto home = home_dir())
        add(*home);
    if (!user.empty()) {
        add_each_inside(std::filesystem::path{"/media"} / user);
        add_each_inside(std::filesystem::path{"/run/media"} / user);
    }
    add_each_inside("/media");
    add_each_inside("/mnt");
    return roots;
}

core::Result<std::filesystem::path> cache_dir() {
    if (auto cache_home = absolute_env("XDG_CACHE_HOME"))
        return *cache_home / core::app_identifier();
    if (auto home = home_dir())
        return *home / ".cache" / core::app_identifier();
    return std::unexpected(core::Error::failed("can't find the home folder"));
}

} // namespace varnello::platform
