/*
 * Keeps the page's projects as JSON files and answers its list, get, set and delete calls straight
 * from disk, with no state held between calls. An id becomes a path in project_path, which checks
 * it first, so the functions that take one need no check of their own. Reading goes through
 * read_document, which turns each failure into nothing: a damaged file drops out of the list and
 * makes get answer null, while set and delete report their errors.
 */
#include "files/project_store.hpp"

#include "core/safe_write.hpp"
#include "files/app_data.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

namespace varnello::files {

namespace {

constexpr std::string_view ProjectsFolder = "projects";
constexpr std::size_t MaxIdBytes = 48;

core::Error not_a_project() {
    return core::Error::failed("that isn't a project");
}

// The projects folder, made on demand. Only called once the id has passed its check, so a refused
// id never leaves a folder behind.
core::Result<std::filesystem::path> projects_folder(std::filesystem::path const& app_data) {
    auto folder = TRY(resolve_in_app_data(app_data, ProjectsFolder));
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error)
        return std::unexpected(core::Error::os(error.value()));
    return folder;
}

// The allowed characters include neither "/" nor ".", so the joined path stays directly in the
// projects folder: "a-1" gives "projects/a-1.json".
core::Result<std::filesystem::path> project_path(std::filesystem::path const& app_data, std::string_view id) {
    if (!is_project_id(id))
        return std::unexpected(not_a_project());
    auto folder = TRY(projects_folder(app_data));
    std::string name{id};
    name += ".json";
    return folder / name;
}

std::optional<core::Json> read_document(std::filesystem::path const& path) {
    // The limit is the one vn_project_set puts on the text it writes; lowering only this one would
    // make saved projects unreadable.
    auto text = core::read_small_file(path, MaxProjectBytes);
    if (!text)
        return std::nullopt;
    auto value = core::parse_json(*text);
    if (!value || !value->is_object())
        return std::nullopt;
    return value;
}

// Sort key of the list. A missing or non-numeric "saved" counts as 0 instead of failing the list.
double saved_of(core::Json const& document) {
    auto const found = document.find("saved");
    return found != document.end() && found->is_number() ? found->get<double>() : 0.0;
}

struct DirCloser {
    void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};

} // namespace

bool is_project_id(std::string_view id) {
    if (id.empty() || id.size() > MaxIdBytes)
        return false;
    return std::ranges::all_of(id, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    });
}

std::optional<core::Json> read_project(std::filesystem::path const& app_data, std::string_view id) {
    auto path = project_path(app_data, id);
    if (!path)
        return std::nullopt;
    return read_document(*path);
}

core::Result<core::Answer> vn_project_list(std::filesystem::path const& app_data) {
    auto const folder = TRY(projects_folder(app_data));
    std::unique_ptr<DIR, DirCloser> dir{::opendir(folder.c_str())};
    if (!dir)
        return std::unexpected(core::Error::os(errno));

    std::vector<core::Json> documents;
    while (dirent const* entry = ::readdir(dir.get())) {
        // Points into the entry, which the next readdir may overwrite.
        std::string_view const name = entry->d_name;
        // Exactly ".json" with something before it: leftover "x.json.tmp" and "x.JSON" stay out.
        if (name.size() <= 5 || !name.ends_with(".json"))
            continue;
        if (auto document = read_document(folder / name))
            documents.push_back(std::move(*document));
    }
    // Highest "saved" first: 5, none and 9 come out as 9, 5, none. Equal values keep the order
    // readdir gave.
    std::ranges::stable_sort(documents, std::ranges::greater{}, saved_of);
    return core::Answer::json(core::Json(std::move(documents)));
}

core::Result<core::Answer> vn_project_get(std::filesystem::path const& app_data, std::string const& id) {
    auto document = read_project(app_data, id);
    return document ? core::Answer::json(*document) : core::Answer::null();
}

core::Result<core::Answer> vn_project_set(std::filesystem::path const& app_data, std::string const& id,
                                          core::Json const& value) {
    if (!value.is_object())
        return std::unexpected(core::Error::failed("a project is an object"));
    auto const path = TRY(project_path(app_data, id));
    // The limit applies to the serialised bytes and is checked before writing, so a refused
    // document leaves the saved one as it was.
    std::string const text = core::to_text(value);
    if (text.size() > MaxProjectBytes)
        return std::unexpected(core::Error::failed("that project is too large to save"));
    TRY(core::write_file_safely(path, text));
    return core::Answer::null();
}

core::Result<core::Answer> vn_project_delete(std::filesystem::path const& app_data, std::string const& id) {
    auto const path = TRY(project_path(app_data, id));
    struct stat info {};
    // A project that isn't there counts as deleted, so a repeated delete succeeds. lstat looks at
    // the entry itself, as unlink does, not at what a link names.
    if (::lstat(path.c_str(), &info) != 0)
        return core::Answer::null();
    if (::unlink(path.c_str()) != 0)
        return std::unexpected(core::Error::os(errno));
    return core::Answer::null();
}

} // namespace varnello::files
