#include "shell/command_spec.hpp"

#include <algorithm>
#include <array>

namespace varnello::shell {

namespace {

using enum ArgType;
constexpr auto Opt = Presence::Optional;

template<std::size_t N>
using Args = std::array<ArgSpec, N>;

constexpr Args<0> None{};
constexpr Args<1> Key{{{"key", String}}};
constexpr Args<1> On{{{"on", Boolean}}};
constexpr Args<1> Path{{{"path", String}}};
constexpr Args<1> Id{{{"id", String}}};
constexpr Args<2> Busy{{{"on", Boolean}, {"title", String}}};
constexpr Args<1> Paths{{{"paths", StringArray}}};
constexpr Args<5> Get{
    {{"key", String}, {"url", String}, {"rel", String}, {"size", U64}, {"conns", U32, Opt}}};
constexpr Args<1> Locate{{{"wants", LocateWants}}};
constexpr Args<1> MenuState{{{"state", BoolMap}}};
constexpr Args<1> MxfClaim{{{"answer", String, Opt}}};
constexpr Args<1> Url{{{"url", String}}};
constexpr Args<2> Peaks{{{"path", String}, {"n", U32, Opt}}};
constexpr Args<3> PlayOpen{{{"path", String}, {"audio", String, Opt}, {"mix", String, Opt}}};
constexpr Args<2> PreviewMake{{{"path", String}, {"key", String}}};
constexpr Args<2> ProjectSet{{{"id", String}, {"value", Any}}};
constexpr Args<2> ProxyFind{{{"project", String}, {"folder", String, Opt}}};
constexpr Args<5> ProxyMake{{{"project", String},
                             {"n", U64},
                             {"format", String, Opt},
                             {"size", String, Opt},
                             {"folder", String, Opt}}};
constexpr Args<2> ProxyStop{{{"project", String}, {"n", U64}}};
constexpr Args<7> Put{{{"key", String},
                       {"path", String},
                       {"offset", U64},
                       {"len", U64},
                       {"url", String},
                       {"headers", StringMap},
                       {"premd5", Boolean, Opt}}};
constexpr Args<3> Read{{{"path", String}, {"offset", U64}, {"len", U64}}};
constexpr Args<8> Save{{{"name", String},
                        {"text", String, Opt},
                        {"dataB64", String, Opt},
                        {"project", String, Opt},
                        {"n", U64, Opt},
                        {"a", Number, Opt},
                        {"b", Number, Opt},
                        {"compress", Boolean, Opt}}};
constexpr Args<1> Show{{{"rel", String}}};
constexpr Args<3> Sound{{{"path", String}, {"channel", U32, Opt}, {"encode", Boolean, Opt}}};
constexpr Args<2> Stat{{{"paths", StringArray}, {"depth", U64, Opt}}};
constexpr Args<2> Still{{{"path", String}, {"at", Number, Opt}}};
constexpr Args<2> StoreSet{{{"key", String}, {"value", Any, Opt}}};

constexpr auto Loop = Runs::Loop;
constexpr auto Task = Runs::Task;

constexpr std::array<CommandSpec, 45> Table{{
    {"vn_abort", Key, Loop},
    {"vn_about", None, Loop},
    {"vn_awake", On, Loop},
    {"vn_busy", Busy, Loop},
    {"vn_default_for_camera_files", None, Loop},
    {"vn_download_root", None, Loop},
    {"vn_exists", Paths, Loop},
    {"vn_get", Get, Task},
    {"vn_locate", Locate, Task},
    {"vn_media_base", None, Loop},
    {"vn_media_url", Path, Loop},
    {"vn_menu_state", MenuState, Loop},
    {"vn_mxf_claim", MxfClaim, Loop},
    {"vn_mxf_default", None, Loop},
    {"vn_open", Url, Loop},
    {"vn_peaks", Peaks, Task},
    {"vn_play_open", PlayOpen, Task},
    {"vn_preview_drop", Path, Loop},
    {"vn_preview_make", PreviewMake, Task},
    {"vn_preview_stop", Key, Loop},
    {"vn_project_delete", Id, Task},
    {"vn_project_get", Id, Task},
    {"vn_project_list", None, Task},
    {"vn_project_set", ProjectSet, Task},
    {"vn_proxy_find", ProxyFind, Task},
    {"vn_proxy_make", ProxyMake, Task},
    {"vn_proxy_stop", ProxyStop, Loop},
    {"vn_put", Put, Task},
    {"vn_read", Read, Task},
    {"vn_reveal", Path, Loop},
    {"vn_save", Save, Task},
    {"vn_show", Show, Loop},
    {"vn_sound", Sound, Task},
    {"vn_stat", Stat, Task},
    {"vn_still", Still, Task},
    {"vn_store_get", Key, Loop},
    {"vn_store_set", StoreSet, Loop},
    {"vn_take_opened", None, Loop},
    {"vn_transcribe_local", Path, Task},
    {"vn_transcribe_model", None, Task},
    {"vn_transcribe_stop", Path, Loop},
    {"vn_update_check", None, Loop},
    {"vn_update_later", On, Loop},
    {"vn_update_state", None, Loop},
    {"vn_version", None, Loop},
}};

static_assert(std::ranges::is_sorted(Table, {}, &CommandSpec::name));

std::string identifier(std::string_view prefix, std::string_view command) {
    std::string id{prefix};
    id += command;
    std::ranges::replace(id, '_', '-');
    return id;
}

} // namespace

std::span<CommandSpec const> command_specs() {
    return Table;
}

CommandSpec const* find_command_spec(std::string_view name) {
    auto const found = std::ranges::lower_bound(Table, name, {}, &CommandSpec::name);
    return found != Table.end() && found->name == name ? &*found : nullptr;
}

std::string allow_identifier(std::string_view command) {
    return identifier("allow-", command);
}

std::string deny_identifier(std::string_view command) {
    return identifier("deny-", command);
}

} // namespace varnello::shell
