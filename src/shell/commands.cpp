/*
 * Connects the command names to the functions that carry them out, through one constant table of
 * captureless lambdas. A caller gets the table from command_bindings, looks a name up with
 * find_command_binding, and then calls whichever of the two function pointers the entry's variant
 * holds. A LoopBody borrows the Call and hands back its result before returning, while a TaskBody
 * owns its Call and hands back an awaitable that must be awaited. State lives outside the table:
 * the lambdas reach live data, the runtime, the host and the app data folder through c.ctx.
 */
#include "shell/commands.hpp"

#include "core/build_config.hpp"
#include "core/live.hpp"
#include "files/file_stat.hpp"
#include "files/locate.hpp"
#include "files/project_store.hpp"
#include "files/save_output.hpp"
#include "files/settings_store.hpp"
#include "files/shell_actions.hpp"
#include "media/engine_commands.hpp"
#include "media/media_commands.hpp"
#include "media/media_server.hpp"
#include "shell/about.hpp"
#include "shell/opened_files.hpp"
#include "shell/tray.hpp"
#include "system/camera_files.hpp"
#include "system/update_commands.hpp"
#include "transfer/awake.hpp"
#include "transfer/download.hpp"
#include "transfer/download_drop.hpp"
#include "transfer/download_folder.hpp"
#include "transfer/read_range.hpp"
#include "transfer/registry.hpp"
#include "transfer/upload.hpp"

#include <algorithm>

namespace varnello::shell {

namespace {

// Each entry only unpacks the checked arguments and calls the body named after the command. Constant
// so that other static tables may refer to it.
constexpr CommandBinding Bindings[] = {
    {"vn_abort", LoopBody{[](Call const& c) { return transfer::vn_abort(c.ctx.live, c.string("key")); }}},
    {"vn_about", LoopBody{[](Call const&) { return vn_about(); }}},
    {"vn_awake", LoopBody{[](Call const& c) { return transfer::vn_awake(c.flag("on")); }}},
    {"vn_busy", LoopBody{[](Call const& c) { return vn_busy(c.ctx.live, c.flag("on"), c.string("title")); }}},
    {"vn_default_for_camera_files",
     LoopBody{[](Call const&) { return system::vn_default_for_camera_files(); }}},
    {"vn_download_root", LoopBody{[](Call const& c) { return transfer::vn_download_root(c.ctx.app_data); }}},
    {"vn_exists", LoopBody{[](Call const& c) {
         // The conversion covers the whole array at once and has no error path of its own, so it
         // counts on "paths" being present and holding only strings by the time the body runs.
         return files::vn_exists(c.args.at("paths").get<std::vector<std::string>>());
     }}},
    {"vn_get", TaskBody{[](Call c) -> asio::awaitable<core::Result<core::Answer>> {
         // Left unconverted here, because whether the page gave the argument matters as well as
         // its value.
         auto const conns = c.optional("conns");
         // Without "conns" the last field is nullopt; with "conns": 0 it is an optional holding 0.
         // vn_get can therefore tell "not given" from a real zero.
         transfer::GetArgs args{c.string("key"), c.string("url"), c.string("rel"), c.u64("size"),
                                conns ? std::optional{conns->get<std::uint64_t>()} : std::nullopt};
         // The lambda is a coroutine with its Call taken by value, so c sits in the coroutine
         // frame and outlives the suspension. A reference parameter could dangle here.
         co_return co_await transfer::vn_get(c.ctx.live, c.ctx.runtime, c.ctx.app_data, std::move(args));
     }}},
    {"vn_get_drop", TaskBody{[](Call c) {
         // Unlike vn_get above, this lambda is no coroutine: it only passes on the callee's
         // awaitable. c is gone once the call is over, and an asio awaitable does not start until
         // awaited, so what the callee keeps must not refer into c.
         return transfer::vn_get_drop(c.ctx.live, c.ctx.runtime, c.ctx.app_data, c.string("key"),
                                      c.string("rel"));
     }}},
    {"vn_locate", TaskBody{[](Call c) -> asio::awaitable<core::Result<core::Answer>> {
         // A wanted file may come as an object or as a three-element array, so the elements are
         // converted one by one rather than with a single get. Order is kept, and an empty array
         // still reaches vn_locate as an empty list.
         std::vector<files::LocateWant> wants;
         for (auto const& want : c.args.at("wants"))
             wants.push_back(files::locate_want_from(want));
         co_return co_await files::vn_locate(c.ctx.live, c.ctx.runtime, c.ctx.host, std::move(wants),
                                             c.ctx.locate_roots);
     }}},
    {"vn_media_base", LoopBody{[](Call const& c) { return media::vn_media_base(c.ctx.media.get()); }}},
    {"vn_media_url",
     LoopBody{[](Call const& c) { return media::vn_media_url(c.ctx.media.get(), c.string("path")); }}},
    {"vn_menu_state", LoopBody{[](Call const&) { return vn_menu_state(); }}},
    {"vn_mxf_claim", LoopBody{[](Call const& c) {
         auto const answer = c.optional("answer");
         // A missing answer becomes nullopt, which stays distinct from an empty string the page
         // did send.
         return system::vn_mxf_claim(c.ctx.app_data, c.ctx.host,
                                     answer ? std::optional{answer->get<std::string>()} : std::nullopt);
     }}},
    {"vn_mxf_default", LoopBody{[](Call const& c) { return system::vn_mxf_default(c.ctx.app_data); }}},
    {"vn_open", LoopBody{[](Call const& c) {
         // The last argument is a constant of the native side; only the url comes from the page.
         return files::vn_open(c.ctx.host, c.string("url"), core::SupportAddress);
     }}},
    {"vn_peaks", TaskBody{[](Call) { return media::vn_peaks(); }}},
    {"vn_play_open", TaskBody{[](Call) { return media::vn_play_open(); }}},
    {"vn_preview_drop", LoopBody{[](Call const& c) { return media::vn_preview_drop(c.string("path")); }}},
    {"vn_preview_make",
     TaskBody{[](Call c) { return media::vn_preview_make(c.ctx.runtime, c.string("path")); }}},
    {"vn_preview_stop", LoopBody{[](Call const& c) { return media::vn_preview_stop(c.string("key")); }}},
    {"vn_project_delete", TaskBody{[](Call c) -> asio::awaitable<core::Result<core::Answer>> {
         // The body is an ordinary function, and co_return merely wraps its finished result to fit
         // TaskBody. Nothing suspends here, so the thread running the task is held until the call
         // is done. The other vn_project_ entries work the same way.
         co_return files::vn_project_delete(c.ctx.app_data, c.string("id"));
     }}},
    {"vn_project_get", TaskBody{[](Call c) -> asio::awaitable<core::Result<core::Answer>> {
         co_return files::vn_project_get(c.ctx.app_data, c.string("id"));
     }}},
    {"vn_project_list", TaskBody{[](Call c) -> asio::awaitable<core::Result<core::Answer>> {
         co_return files::vn_project_list(c.ctx.app_data);
     }}},
    {"vn_project_set", TaskBody{[](Call c) -> asio::awaitable<core::Result<core::Answer>> {
         // The value goes on as JSON, with no conversion to a C++ type.
         co_return files::vn_project_set(c.ctx.app_data, c.string("id"), c.args.at("value"));
     }}},
    {"vn_proxy_find", TaskBody{[](Call c) { return media::vn_proxy_find(c.string("project")); }}},
    {"vn_proxy_make", TaskBody{[](Call) { return media::vn_proxy_make(); }}},
    {"vn_proxy_stop", LoopBody{[](Call const& c) {
         return media::vn_proxy_stop(c.string("project"), c.args.at("n").get<std::uint64_t>());
     }}},
    {"vn_put", TaskBody{[](Call c) -> asio::awaitable<core::Result<core::Answer>> {
         // Designated initializers must follow the order in which PieceUpload declares its fields,
         // so reordering that struct means reordering this list.
         transfer::PieceUpload piece{.key = c.string("key"),
                                     .path = c.string("path"),
                                     .offset = c.u64("offset"),
                                     .len = c.u64("len"),
                                     .url = c.string("url"),
                                     .headers = c.args.at("headers"),
                                     .premd5 = c.flag("premd5")};
         co_return co_await transfer::vn_put(c.ctx.live, c.ctx.runtime, std::move(piece));
     }}},
    {"vn_read", TaskBody{[](Call c) -> asio::awaitable<core::Result<core::Answer>> {
         std::string path = c.string("path");
         // Moving path is harmless whatever order the arguments are evaluated in, since offset and
         // len are read from c.
         co_return co_await transfer::vn_read(c.ctx.runtime, std::move(path), c.u64("offset"), c.u64("len"));
     }}},
    {"vn_reveal", LoopBody{[](Call const& c) { return files::vn_reveal(c.ctx.host, c.string("path")); }}},
    {"vn_save", TaskBody{[](Call c) -> asio::awaitable<core::Result<core::Answer>> {
         // Only the presence of "a" and "b" is passed on, not their values: a call with "a" alone
         // gives has_in true and has_out false.
         files::SaveRequest request{.name = c.string("name"),
                                    .has_in = c.optional("a").has_value(),
                                    .has_out = c.optional("b").has_value()};
         // From here on, a field is assigned only when its argument was given; otherwise it keeps
         // the default SaveRequest gives it.
         if (auto const text = c.optional("text"))
             request.text = text->get<std::string>();
         if (auto const data = c.optional("dataB64"))
             request.data_b64 = data->get<std::string>();
         if (auto const project = c.optional("project"))
             request.project = project->get<std::string>();
         // The test is for presence, not for a nonzero number, so clip 0 is passed on too.
         if (auto const clip = c.optional("n"))
             request.clip = clip->get<std::uint64_t>();
         co_return co_await files::vn_save(c.ctx.runtime, c.ctx.host, c.ctx.app_data, std::move(request));
     }}},
    {"vn_show",
     LoopBody{[](Call const& c) { return files::vn_show(c.ctx.host, c.ctx.app_data, c.string("rel")); }}},
    {"vn_sound", TaskBody{[](Call) { return media::vn_sound(); }}},
    {"vn_stat", TaskBody{[](Call c) -> asio::awaitable<core::Result<core::Answer>> {
         // Arguments as locals: GCC 12 miscompiles a conditional expression inside a co_await operand.
         std::optional<std::uint64_t> depth;
         // A given depth of 0 arrives as 0, while a missing one leaves the optional empty.
         if (auto const given = c.optional("depth"))
             depth = given->get<std::uint64_t>();
         auto paths = c.args.at("paths").get<std::vector<std::string>>();
         co_return co_await files::vn_stat(c.ctx.runtime, std::move(paths), depth);
     }}},
    {"vn_still", TaskBody{[](Call c) { return media::vn_still(c.ctx.runtime, c.string("path")); }}},
    {"vn_store_get",
     LoopBody{[](Call const& c) { return files::vn_store_get(c.ctx.app_data, c.string("key")); }}},
    {"vn_store_set", LoopBody{[](Call const& c) {
         // The optional is handed over whole, so vn_store_set itself decides what a missing value
         // means.
         return files::vn_store_set(c.ctx.app_data, c.ctx.host, c.string("key"), c.optional("value"));
     }}},
    {"vn_take_opened", LoopBody{[](Call const&) { return vn_take_opened(opened_files()); }}},
    {"vn_transcribe_local", TaskBody{[](Call c) { return media::vn_transcribe_local(c.string("path")); }}},
    {"vn_transcribe_model", TaskBody{[](Call) { return media::vn_transcribe_model(); }}},
    {"vn_transcribe_stop", LoopBody{[](Call const&) { return media::vn_transcribe_stop(); }}},
    {"vn_update_check", LoopBody{[](Call const& c) -> core::Result<core::Answer> {
         // The updater is a pointer that may be null, so this test has to come before the
         // dereference below. Failure texts are matched against the command's FailSpec entries, so
         // rewording this one can change the code the page receives.
         if (c.ctx.updater == nullptr)
             return std::unexpected(core::Error::failed("updates are not set up"));
         return system::vn_update_check(*c.ctx.updater);
     }}},
    {"vn_update_later",
     LoopBody{[](Call const& c) { return system::vn_update_later(c.ctx.live, c.flag("on")); }}},
    {"vn_update_state", LoopBody{[](Call const& c) { return system::vn_update_state(c.ctx.live); }}},
    {"vn_version", LoopBody{[](Call const&) { return vn_version(); }}},
};

} // namespace

std::span<CommandBinding const> command_bindings() {
    // The span refers to an array with static storage, so it stays valid for the whole run and
    // callers need not copy it.
    return Bindings;
}

// The table is a parameter, so the same lookup serves any set of bindings. The result points into
// that table and lasts only as long as the array behind the span.
CommandBinding const* find_command_binding(std::span<CommandBinding const> bindings, std::string_view name) {
    // A linear scan for the exact, case-sensitive name, so the lookup does not depend on the table
    // being sorted. With a duplicated name the first entry wins and the later one is unreachable.
    auto const found = std::ranges::find(bindings, name, &CommandBinding::name);
    // An unknown name gives null, which callers must check before using the body.
    return found != bindings.end() ? &*found : nullptr;
}

} // namespace varnello::shell
