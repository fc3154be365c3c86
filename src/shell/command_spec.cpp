/*
 * Describes what the page and the program exchange, as constant tables: commands with their
 * arguments, answers and failures, then events, types and settings. The small arrays come first
 * because the rows of Table use them by name. find_command_spec searches Table by halves, so its
 * rows must stay sorted by name, which is checked at compile time. check_args reads a row's
 * argument list, and site_capability turns the row names into permissions through
 * allow_identifier. The tables are never written at run time, so they can be read from any thread
 * without a lock.
 */
#include "shell/command_spec.hpp"

#include <algorithm>
#include <array>

namespace varnello::shell {

namespace {

using enum ArgType;
// Rows without it take the presence that ArgSpec has by default.
constexpr auto Opt = Presence::Optional;

// The count is written in each declaration and must follow the rows: one row too many doesn't
// compile, while one too few would leave a blank entry that check_args goes through like a real
// argument.
template<std::size_t N>
using Args = std::array<ArgSpec, N>;

// Unknown keys are ignored by check_args, so a call that sends arguments anyway still passes.
constexpr Args<0> None{};
// Shared by vn_abort, vn_preview_stop and vn_store_get. The string is the JSON key the page sends,
// so a change here changes the call of all three.
constexpr Args<1> Key{{{"key", String}}};
constexpr Args<1> On{{{"on", Boolean}}};
// Shared by five commands. Only the type is checked: an empty string passes, and
// vn_transcribe_local relies on that for its probe.
constexpr Args<1> Path{{{"path", String}}};
constexpr Args<1> Id{{{"id", String}}};
// Both are required, so a call that switches busy off must send a title too.
constexpr Args<2> Busy{{{"on", Boolean}, {"title", String}}};
constexpr Args<1> Paths{{{"paths", StringArray}}};
// The order is the order of checking: with `key` and `url` both missing, the failure names `key`.
// For `conns` only the kind and the U32 range are tested; 0 and 200 pass, and holding them within
// 1 to 16 is left to the command.
constexpr Args<5> Get{
    {{"key", String}, {"url", String}, {"rel", String}, {"size", U64}, {"conns", U32, Opt}}};
constexpr Args<2> GetDrop{{{"key", String}, {"rel", String}}};
// Each element may be an object or a three-element array, the two forms that LocateWant in Types
// describes.
constexpr Args<1> Locate{{{"wants", LocateWants}}};
constexpr Args<1> MenuState{{{"state", BoolMap}}};
// Missing and null both pass; the command's description counts whatever isn't "later" as a wish
// for the settings.
constexpr Args<1> MxfClaim{{{"answer", String, Opt}}};
constexpr Args<1> Url{{{"url", String}}};
constexpr Args<2> Peaks{{{"path", String}, {"n", U32, Opt}}};
constexpr Args<3> PlayOpen{{{"path", String}, {"audio", String, Opt}, {"mix", String, Opt}}};
constexpr Args<2> PreviewMake{{{"path", String}, {"key", String}}};
// The presence is written out only to reach the field after it, which names an entry of Types. A
// missing `value` fails in check_args, but null passes there, since the argument is required and
// of type Any; that a project must be an object is the command's own failure, not_an_object.
constexpr Args<2> ProjectSet{{{"id", String}, {"value", Any, Presence::Required, "ProjectDocument"}}};
constexpr Args<2> ProxyFind{{{"project", String}, {"folder", String, Opt}}};
constexpr Args<5> ProxyMake{{{"project", String},
                             {"n", U64},
                             {"format", String, Opt},
                             {"size", String, Opt},
                             {"folder", String, Opt}}};
constexpr Args<2> ProxyStop{{{"project", String}, {"n", U64}}};
// `len` may be any U64 here; the limit of 1 to 67108864 bytes (64 MiB) comes from the command as
// out_of_range. Header values must be strings: {"Content-Length": 5} is refused with "invalid
// type: integer `5`, expected a string".
constexpr Args<7> Put{{{"key", String},
                       {"path", String},
                       {"offset", U64},
                       {"len", U64},
                       {"url", String},
                       {"headers", StringMap},
                       {"premd5", Boolean, Opt}}};
// As with Put, the size limit isn't tested here: a `len` of 67108865 passes and then fails in the
// command.
constexpr Args<3> Read{{{"path", String}, {"offset", U64}, {"len", U64}}};
// Only `name` is required, since text, base64 bytes and a project's clip are different ways to say
// what to save. Which of them belong together isn't checked here; the command answers with
// failures such as nothing_to_save and no_in_out.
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
// A missing or null `depth` means all levels, while 0 is a value like any other and reaches the
// command as one.
constexpr Args<2> Stat{{{"paths", StringArray}, {"depth", U64, Opt}}};
constexpr Args<2> Still{{{"path", String}, {"at", Number, Opt}}};
// Unlike the `value` of ProjectSet this one may be absent, and null counts as absent, in line with
// the command's rule that both remove the setting.
constexpr Args<2> StoreSet{{{"key", String}, {"value", Any, Opt}}};

// Shorter names for the third column of Table, which says where a command runs.
constexpr auto Loop = Runs::Loop;
constexpr auto Task = Runs::Task;

// Each entry is a code and a text, written the way fail_text_matches reads it, with braces around
// a part that varies. A code may occur several times in a list with different texts, as not_http
// does in GetFails, so the code alone doesn't identify an entry.
template<std::size_t N>
using Fails = std::array<FailSpec, N>;

// Speaks of the command's own work only; check_args can still refuse the call over its arguments.
constexpr Fails<0> NeverFails{};
// The code no_media_engine comes with three different texts in these lists: this one, the one for
// transcripts and the bare word "engine_off". The page's promise rejects with the failure's text,
// so a change of wording can be felt there.
constexpr Fails<1> EngineRefusal{{{"no_media_engine", "this copy of the app has no media engine"}}};
constexpr Fails<1> NoLocalTranscripts{
    {{"no_media_engine", "Transcripts made on this computer are not in this build."}}};
// The settings and projects live in the application data folder, which a run without a home lacks.
constexpr Fails<2> SystemFails{{
    {"no_app_data", "can't find the application data folder"},
    {"disk_error", "{the system's error text}"},
}};
// The two too_large entries are different cases: the first is about the settings as they would
// become, the second about the file already on disk.
constexpr Fails<4> StoreSetFails{{
    {"too_large", "the settings would be larger than 16 MiB"},
    {"too_large", "the settings file is larger than 16 MiB"},
    {"no_app_data", "can't find the application data folder"},
    {"disk_error", "{the system's error text}"},
}};
// The braces span the whole text, so this entry matches any text, even an empty one.
constexpr Fails<1> TaskFails{{{"failed", "{the text of a failed background task}"}}};
// The command's answer type is "never": the instructions for the user reach the page as the text
// of a failure.
constexpr Fails<1> CameraFails{
    {{"manual_step",
      "On Linux: right-click an MXF file, Open With, pick Varnello and make it the default."}}};
// Patterns may overlap. "couldn't make room for a.mov: disk full" fits both disk_error entries,
// and the last entry fits every text, so a match doesn't single out one entry.
constexpr Fails<17> GetFails{{
    {"no_name", "the file needs a name"},
    {"no_folder", "no folder"},
    {"not_http", "only http and https links can be used"},
    {"not_http", "a redirect led to a link that is not http or https"},
    {"cancelled", "cancelled"},
    {"link_ran_out", "the link ran out"},
    {"no_ranges", "no ranges"},
    {"wrong_size", "storage has {N} bytes for this file, not {SIZE}"},
    {"wrong_range", "storage answered the wrong range"},
    {"storage_answered", "storage answered {STATUS}"},
    {"connection_dropped", "the connection dropped: {the client's text}"},
    {"connection_dropped", "connection closed early"},
    {"target_busy", "another download is using {PARTIAL}"},
    {"file_changed", "the file changed on the storage during the download"},
    {"disk_error", "couldn't make room for {TARGET}: {the system's error text}"},
    {"disk_error", "couldn't {make, open, write, finish or look for} {PATH}: {the system's error text}"},
    {"failed", "{the text of a failed piece worker}"},
}};
// A pattern may begin with a varying part: "{PARTIAL} belongs to another download" accepts any
// text that ends in the fixed words.
constexpr Fails<6> GetDropFails{{
    {"no_name", "the file needs a name"},
    {"transfer_running", "a transfer under that key is running"},
    {"target_busy", "another download is using {PARTIAL}"},
    {"other_download", "{PARTIAL} belongs to another download"},
    {"disk_error", "couldn't open {PARTIAL}: {the system's error text}"},
    {"disk_error", "couldn't remove {PATH}: {the system's error text}"},
}};
constexpr Fails<2> MediaUrlFails{{
    {"media_server_down", "the media server isn't up yet"},
    {"not_found", "that file isn't there"},
}};
// The two not_allowed entries differ by the kind of link: the first is the rule for web links, the
// second the one for mail, where only the support address opens.
constexpr Fails<3> OpenFails{{
    {"not_allowed", "only https links open outside"},
    {"not_allowed", "only a message to {SUPPORT} opens"},
    {"failed", "{the URL parser's message, or the system opener's error text}"},
}};
constexpr Fails<2> PreviewFails{{
    {"no_media_engine", "engine_off"},
    {"not_found", "that clip isn't where it was"},
}};
constexpr Fails<3> ProjectDeleteFails{{
    {"not_a_project", "that isn't a project"},
    {"no_app_data", "can't find the application data folder"},
    {"disk_error", "{the system's error text}"},
}};
constexpr Fails<5> ProjectSetFails{{
    {"not_an_object", "a project is an object"},
    {"not_a_project", "that isn't a project"},
    {"too_large", "that project is too large to save"},
    {"no_app_data", "can't find the application data folder"},
    {"disk_error", "{the system's error text}"},
}};
constexpr Fails<1> ProxyMakeFails{{{"no_media_engine", "engine_off"}}};
// There is no storage_answered entry as in GetFails, because a refusal by the storage is a normal
// answer here, with its status and body in PutAnswer.
constexpr Fails<6> PutFails{{
    {"out_of_range", "a part is between 1 and 67108864 bytes"},
    {"not_http", "only http and https links can be used"},
    {"not_http", "a redirect led to a link that is not http or https"},
    {"cancelled", "cancelled"},
    {"connection_dropped", "the connection dropped: {the client's text}"},
    {"disk_error", "couldn't {open or read} {PATH}: {the system's error text}"},
}};
constexpr Fails<3> ReadFails{{
    {"out_of_range", "a read is at most 67108864 bytes"},
    {"too_many_reads", "too many reads are waiting to be taken; take the earlier ones first"},
    {"disk_error", "couldn't {open or read} {PATH}: {the system's error text, or early eof}"},
}};
constexpr Fails<2> RevealFails{{
    {"not_found", "that clip isn't where it was"},
    {"failed", "{the system's error text}"},
}};
// A cancelled dialog isn't listed, as it is one of the forms of SaveAnswer. Texts without braces
// must match to the character, dashes and full stops included.
constexpr Fails<12> SaveFails{{
    {"not_in_project", "That clip isn't in this project."},
    {"nothing_to_save", "Nothing to save."},
    {"unreadable", "That file couldn't be read to save it."},
    {"not_found",
     "That clip isn't where it was when the project was saved — put the card back and try again."},
    {"no_in_out", "A part needs an in point and an out point."},
    {"original_clip", "That is the original clip — choose another name. The original is never changed."},
    {"no_media_engine", "engine_off"},
    {"disk_error", "couldn't save it there: {the system's error text}"},
    {"disk_error", "couldn't save the copy there: {the system's error text}"},
    {"disk_error", "the saved file can't be read back: {the system's error text}"},
    {"channel_closed", "channel closed"},
    {"failed", "{the text of a failed background task}"},
}};
constexpr Fails<4> ShowFails{{
    {"no_name", "the file needs a name"},
    {"no_folder", "no folder"},
    {"not_found", "that folder isn't there"},
    {"failed", "{the system opener's error text}"},
}};
constexpr Fails<1> SoundFails{
    {{"not_in_this_version", "Reading the sound here comes to Linux in a later version."}}};
constexpr Fails<2> StatFails{{
    {"disk_error", "{PATH}: {the system's error text}"},
    {"failed", "{the text of a failed background task}"},
}};
constexpr Fails<2> StillFails{{
    {"no_media_engine", "engine_off"},
    {"not_found", "that file isn't there"},
}};

// A row gives the name, arguments, where it runs, the answer as a TypeScript type, a description
// and the failures. An answer of "never" marks a command that only ends in its one listed failure.
// A new row goes in its sorted place and needs the count raised; with a count above the number of
// rows, the blank names at the end would break the sort check below. site_capability grants every
// row to the main window's pages, so adding a command here also permits it.
constexpr std::array<CommandSpec, 46> Table{{
    {"vn_abort", Key, Loop, "null",
     "Stops the transfer or search running under `key`; it then fails with \"cancelled\". A key that "
     "nothing runs under is no failure.",
     NeverFails},
    {"vn_about", None, Loop, "About", "The product version and the open-source components it is built from.",
     NeverFails},
    {"vn_awake", On, Loop, "null", "Keeps the computer from sleeping while `on` (around long work).",
     NeverFails},
    {"vn_busy", Busy, Loop, "null",
     "Tells the program the page has work running (`on`), shown as `title` in the tray; closing the "
     "window then hides it.",
     NeverFails},
    {"vn_default_for_camera_files", None, Loop, "never",
     "Tells the user how to make the program open MXF files.", CameraFails},
    {"vn_download_root", None, Loop, "string",
     "The folder downloads land in (the `downloadDir` setting when it exists, is under the home or a mounted "
     "volume and in no hidden folder).",
     NeverFails},
    {"vn_exists", Paths, Loop, "boolean[]", "For each path, whether something is there.", NeverFails},
    {"vn_get", Get, Task, "GetAnswer",
     "Downloads `url` (which must answer byte ranges) to `rel` under the download root over `conns` "
     "connections (default 8; 0 counts as 1 and more than 16 as 16), resuming from the partial file and "
     "its record of finished pieces; reports `vn-progress` under `key`. A finished file never replaces "
     "another: when `rel` is taken it lands beside it as \"clip 2.mov\", \"clip 3.mov\", ... (the answer's "
     "`path` says where). A piece that fails is tried again up to 6 times, after pauses of 1, 2, 4, 8 and "
     "16 s, so a storage that keeps failing (a 404, a dropped connection) answers after about 31 s; "
     "\"cancelled\", \"the link ran out\", \"no ranges\" and a link that is not http or https fail at "
     "once. A connection on which nothing moves either way for 60 s counts as dropped. When the file on "
     "the storage changed since the pieces on disk were fetched (another ETag or Last-Modified), they are "
     "fetched again. No `vn-progress` event follows the last one's end: the answer is the last word.",
     GetFails, true},
    {"vn_get_drop", GetDrop, Task, "boolean",
     "Throws away what a `vn_get` of `rel` under `key` left behind (its partial file and record of "
     "finished pieces), never a finished file; false when there was nothing to remove.",
     GetDropFails},
    {"vn_locate", Locate, Task, "string[][]",
     "Searches the local folders for wanted files that moved (same name and size); for each want, up to 8 "
     "candidate paths. Reports `vn-locate`; `vn_abort(\"locate\")` stops it with what was found so far.",
     TaskFails},
    {"vn_media_base", None, Loop, "string", "The media server's base URL; empty before it is listening.",
     NeverFails},
    {"vn_media_url", Path, Loop, "string",
     "A URL of the media server for a local file, for a <video> or fetch() with byte ranges.", MediaUrlFails},
    {"vn_menu_state", MenuState, Loop, "null",
     "Sets the check marks of the program's check menu items by id.", NeverFails},
    {"vn_mxf_claim", MxfClaim, Loop, R"ts("later" | "settings")ts",
     "The user's answer to the camera-file question: \"later\" records it, anything else opens the "
     "desktop's default-applications settings.",
     NeverFails},
    {"vn_mxf_default", None, Loop, "MxfState", "Which program opens MXF files, and what to ask the user.",
     NeverFails},
    {"vn_open", Url, Loop, "null",
     "Opens an https link, or a mail to the support address, outside the program.", OpenFails},
    {"vn_peaks", Peaks, Task, "never", "Waveform peaks (needs the media engine).", EngineRefusal},
    {"vn_play_open", PlayOpen, Task, "never", "Playback through the media engine.", EngineRefusal},
    {"vn_preview_drop", Path, Loop, "boolean", "Deletes a preview file in the program's own proxies folder.",
     NeverFails},
    {"vn_preview_make", PreviewMake, Task, R"ts({ engine: false; spec: "quick" })ts",
     "A quick preview of a clip; with an empty `path`, a probe of the media engine.", PreviewFails},
    {"vn_preview_stop", Key, Loop, "boolean", "Stops a preview job; false when none runs under `key`.",
     NeverFails},
    {"vn_project_delete", Id, Task, "null", "Deletes a project document.", ProjectDeleteFails},
    {"vn_project_get", Id, Task, "ProjectDocument | null", "A project document, or null when there is none.",
     NeverFails},
    {"vn_project_list", None, Task, "ProjectDocument[]", "Every project document, newest first.",
     SystemFails},
    {"vn_project_set", ProjectSet, Task, "null", "Stores a project document (a JSON object) under `id`.",
     ProjectSetFails},
    {"vn_proxy_find", ProxyFind, Task, "ProxyFindAnswer", "The proxy files of a project's clips.",
     NeverFails},
    {"vn_proxy_make", ProxyMake, Task, "never", "Makes a proxy file of a clip (needs the media engine).",
     ProxyMakeFails},
    {"vn_proxy_stop", ProxyStop, Loop, "boolean", "Stops a proxy job; false when none runs.", NeverFails},
    {"vn_put", Put, Task, "PutAnswer",
     "Sends `len` bytes of `path` from `offset` to an upload link with HTTP PUT and the MD5 of what was "
     "sent (`premd5` digests first and sends it as X-Part-MD5); reports `vn-progress` under `key`. A "
     "refusal by the storage is an answer, not a failure; a piece is sent once, never again by itself.",
     PutFails, true},
    {"vn_read", Read, Task, "ArrayBuffer",
     "Reads `len` bytes of a local file from `offset` (fewer at its end).", ReadFails},
    {"vn_reveal", Path, Loop, "null", "Shows a file in the file manager.", RevealFails},
    {"vn_save", Save, Task, "SaveAnswer",
     "Asks the user where to save text, base64 bytes or a project's clip (with a Save dialog) and writes "
     "it there; an empty `name` probes what saving can do.",
     SaveFails},
    {"vn_show", Show, Loop, "null",
     "Opens a downloaded file (`rel` under the download root) with its default program.", ShowFails},
    {"vn_sound", Sound, Task, "never", "Reads a clip's sound (not in this version).", SoundFails},
    {"vn_stat", Stat, Task, "StatEntry[]",
     "Describes files, and the files inside folders down to `depth` levels (all levels without it).",
     StatFails},
    {"vn_still", Still, Task, "ArrayBuffer", "A still frame of a clip; an empty `path` probes (one byte, 0).",
     StillFails},
    {"vn_store_get", Key, Loop, "Json",
     "A setting, or null when it is not set; the keys of Settings have their declared type.", NeverFails},
    {"vn_store_set", StoreSet, Loop, "null", "Sets a setting; a missing or null `value` removes it.",
     StoreSetFails},
    {"vn_take_opened", None, Loop, "string[]",
     "Takes the files the program was asked to open since the last call.", NeverFails},
    {"vn_transcribe_local", Path, Task, "{ engine: false }",
     "A transcript made on this computer; an empty `path` probes.", NoLocalTranscripts},
    {"vn_transcribe_model", None, Task, "never", "Fetches the local transcript model.", NoLocalTranscripts},
    {"vn_transcribe_stop", Path, Loop, "boolean", "Stops a local transcript; false when none runs.",
     NeverFails},
    {"vn_update_check", None, Loop, "null",
     "Starts an update check and answers null at once; its outcome arrives as `vn-update-checked`, whose "
     "state is \"failed\" also when this run checks nowhere.",
     NeverFails},
    {"vn_update_later", On, Loop, "null", "Restart for the known update once nothing is busy (`on`).",
     NeverFails},
    {"vn_update_state", None, Loop, "UpdateState | null",
     "The update that is installed and waits for a restart.", NeverFails},
    {"vn_version", None, Loop, "string", "The product version.", NeverFails},
}};

// The middle column is the TypeScript type of the payload, "null" for an event that carries
// nothing. Event names use hyphens where command names use underscores.
constexpr std::array<EventSpec, 9> Events{{
    {"vn-about", "null", "the user chose About in the tray"},
    {"vn-download", "WebDownload",
     "a download of the web view itself (a link with `download`) starts or ends"},
    {"vn-locate", "LocateProgress", "a `vn_locate` search starts, goes on (at most every 300 ms) and ends"},
    {"vn-open-files", "string[]",
     "a later start of the program was given files (take them with `vn_take_opened`)"},
    {"vn-progress", "{ parts: { [key: string]: number } }",
     "five times a second while transfers run: bytes so far under each transfer key"},
    {"vn-quit-asked", "null", "the user chose Quit in the tray while the page reports busy work"},
    {"vn-update", "{ notes: string; version: string }", "an update was installed and waits for a restart"},
    {"vn-update-ask", "null", "the user chose the tray's update item while something is busy"},
    {"vn-update-checked", R"ts({ busy: boolean; state: "current" | "ready" | "failed"; version: string })ts",
     "a check started by `vn_update_check` ended"},
}};

// The definitions are TypeScript text, and the answer, payload and argument columns above refer to
// them by name. The compiler sees only strings, so a renamed type must be changed by hand wherever
// it is mentioned, also inside other definitions, as Component is in About.
constexpr std::array<TypeSpec, 14> Types{{
    {"Json", "null | boolean | number | string | Json[] | { [key: string]: Json }", "Any JSON value."},
    {"About", "{ libraries: Component[]; native: Component[]; npm: Component[]; version: string }",
     "The product version and the open-source components in it: its libraries, and the native and npm "
     "parts a build may list."},
    {"Component", "{ n: string; v: string; l: string; on: string[] }",
     "An open-source component: name `n`, version `v`, licence `l`, targets `on`."},
    {"GetAnswer", "{ bytes: number; ms: number; path: string; pieces: number }",
     "A finished download: its size, the milliseconds the call took, its path and its number of pieces."},
    {"LocateProgress", "{ dirs: number; found: number; of: number }",
     "Folders visited, wants found so far, wants searched."},
    {"LocateWant",
     "{ path: string; name: string; size: number } | [path: string, name: string, size: number]",
     "A file a project had at `path`, looked for by its name and size."},
    {"MxfState",
     R"ts({ asked: boolean; dev: boolean; holder: string | null; ours: string; plan: "keep" | "take" | "ask"; )ts"
     R"ts(platform: string; varnello: boolean })ts",
     "Who opens MXF files (`holder`, a desktop entry id) and whether to take them, keep them or ask."},
    {"ProjectDocument", "{ [key: string]: Json }",
     "A project, as the page stored it; the program reads its `saved` and `clips` (objects with a `path`)."},
    {"ProxyFindAnswer", "{ engine: false } | { clips: Json[]; engine: false }",
     "No media engine in this build."},
    {"PutAnswer", "{ status: number; etag: string; md5: string; body: string }",
     "The storage's status and ETag, the MD5 of the bytes sent (32 hex digits; empty when the body did "
     "not go out whole) and, for a refusal, the first 2000 characters of its body."},
    {"SaveAnswer",
     "{ cut: false; save: true } | { cancelled: true } | { bytes: number; name: string | null; ok: true; "
     "path: string }",
     "What saving can do (probe), a cancelled dialog, or the saved file."},
    {"StatEntry", "{ path: string; rel: string; name: string; size: number; mtime: number }",
     "A file: its path, its place below what was asked for, its name, its size in bytes and its "
     "modification time (milliseconds since 1970)."},
    {"UpdateState", "{ busy: boolean; later: boolean; notes: string; version: string }",
     "The installed update, whether something is busy and whether it applies once nothing is."},
    {"WebDownload",
     R"ts({ phase: "started"; name: string | null; folder: string | null; url: string } | { phase: "finished"; ok: )ts"
     R"ts(boolean; path: string | null; url: string })ts",
     "A download of the web view: where it goes when it starts, whether it worked when it ends."},
}};

// This table describes the settings but enforces nothing by itself: vn_store_set takes `value` as
// Any, so check_args lets a string through for `zoom`.
constexpr std::array<SettingSpec, 6> Settings{{
    {"downloadDir", "string",
     "the folder downloads land in, when it exists, is under the home or a mounted volume and in no hidden "
     "folder"},
    {"mxfAsked", "boolean", "the camera-file question was asked"},
    {"openOn", "\"sent\" | `/app?${string}`",
     "the page to open at the next start, once: \"sent\" for the sent transfers, or \"/app?\" and a query of "
     "letters, digits and `/?=&-_.` (anything else is dropped)"},
    {"picks", "{ [key: string]: Json }", "a non-empty object starts on the send page"},
    {"theme", "string", R"("light" or "dark" fix the window's theme; anything else follows the desktop)"},
    {"zoom", "number", "the page's zoom at start, held between 0.7 and 1.4"},
}};

// find_command_spec depends on this order; in an unsorted table its search could miss a command
// that is there. Names compare byte by byte and a prefix sorts first, so "vn_get" stands before
// "vn_get_drop".
static_assert(std::ranges::is_sorted(Table, {}, &CommandSpec::name));
// No function here searches Events by name; the check just holds the list to one order.
static_assert(std::ranges::is_sorted(Events, {}, &EventSpec::name));

std::string identifier(std::string_view prefix, std::string_view command) {
    std::string id{prefix};
    id += command;
    // Runs over the prefix too, which has no underscore in either use: "allow-" and "vn_get_drop"
    // give "allow-vn-get-drop". Command names that differ only in "_" and "-" would end up with
    // the same identifier.
    std::ranges::replace(id, '_', '-');
    return id;
}

} // namespace

// The table has static storage, so the span and the rows behind it stay valid for the whole run,
// and callers may keep pointers to them.
std::span<CommandSpec const> command_specs() {
    return Table;
}

CommandSpec const* find_command_spec(std::string_view name) {
    // Finds the first row whose name is not less than `name`, which need not be equal to it.
    auto const found = std::ranges::lower_bound(Table, name, {}, &CommandSpec::name);
    // The end test must come before the name is read. For "vn_gets" the search stops at vn_locate,
    // the names differ and the result is null; a caller has to handle null for any unknown name.
    return found != Table.end() && found->name == name ? &*found : nullptr;
}

std::span<EventSpec const> event_specs() {
    return Events;
}

// Comes in the order written, which isn't alphabetical, so a search by halves won't work on it.
std::span<TypeSpec const> type_specs() {
    return Types;
}

std::span<SettingSpec const> setting_specs() {
    return Settings;
}

// Matches the whole text, not just its start. The fixed part before the first brace must agree,
// then the function tries each length for the varying part and calls itself with what is left of
// both. Each further pair of braces multiplies the tries by up to the text's length, which suits
// short texts with few varying parts.
bool fail_text_matches(std::string_view pattern, std::string_view text) {
    // Without a brace the pattern is plain text and must be equal. This is also where the
    // recursion ends, with an empty pattern matching only an empty text.
    auto const open = pattern.find('{');
    if (open == std::string_view::npos)
        return pattern == text;
    if (!text.starts_with(pattern.substr(0, open)))
        return false;
    // What stands between the braces is only a label and is skipped. Without a closing brace
    // nothing is left of the pattern, so the varying part runs to the end of the text.
    auto const close = pattern.find('}', open);
    auto const rest = close == std::string_view::npos ? std::string_view{} : pattern.substr(close + 1);
    // Allowed only because starts_with has shown that the text holds at least `open` characters.
    // For "storage answered {STATUS}" and "storage answered 503", `open` is 17 and "503" remains;
    // the rest of the pattern is empty, so lengths 0 to 2 fail and length 3 matches.
    text.remove_prefix(open);
    // The varying part takes any run of characters; the rest of the pattern decides where it ends.
    for (std::size_t taken = 0; taken <= text.size(); ++taken)
        if (fail_text_matches(rest, text.substr(taken)))
            return true;
    // No length worked, not even the whole remaining text, which the loop tries last.
    return false;
}

// Capability::granted holds this form, so a permission must be asked for as "allow-vn-get", not as
// "vn_get".
std::string allow_identifier(std::string_view command) {
    return identifier("allow-", command);
}

// The counterpart with the other prefix: "vn_get" gives "deny-vn-get". site_capability puts none
// of these in its grants.
std::string deny_identifier(std::string_view command) {
    return identifier("deny-", command);
}

} // namespace varnello::shell
