/*
 * Runs the program's commands without a window, as JSON lines in and out. A reader thread posts
 * each input line to main_, and the loop in run handles these jobs on the calling thread.
 * handle_line sorts a line into a dialog's answer, a tray choice or a command, and commands go to
 * calls_, whose answers become output lines. running_ and input_ended_ change only in jobs on
 * main_, so they need no lock, and together they decide when run returns. check_options stands
 * apart and only fills in the settings.
 */
#include "platform/headless/driver.hpp"

#include "core/base64.hpp"
#include "core/build_config.hpp"
#include "core/json.hpp"

#include <algorithm>
#include <charconv>
#include <iostream>
#include <string>
#include <thread>

namespace varnello::platform::headless {

namespace {

constexpr std::string_view Usage =
    "usage: varnello-headless < requests.jsonl\n"
    "  reads {\"id\": 1, \"cmd\": \"vn_version\", \"args\": {}} lines and answers each one\n"
    "  --locate-roots DIR[:DIR...]  folders vn_locate searches, in place of the home folder and volumes\n"
    "  --update-origin URL   read the update manifest under this origin (no update checks without it)\n"
    "  --update-key BASE64   check update packages against this minisign public-key file\n"
    "  --install-path PATH   the program file an update replaces\n"
    "  --update-time-limit SECONDS   how long each update request may take, in place of the build's\n"
    "  --update-package-limit BYTES  the largest update package taken, in place of the build's\n"
    "  --media-deadline-ms N  how long a media connection may idle, handshake, send its head or stall\n"
    "                         a reader, in ms (default 10000, 10000, 5000 and 15000)\n";

// A whole decimal number above zero, or nothing.
std::optional<std::uint64_t> positive_number(std::string_view text) {
    std::uint64_t n = 0;
    auto const [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
    // from_chars stops at the first character that is no digit, so `end` must also be the text's
    // end: "10" gives 10, while "10s", "-1", "0", an empty text and a number too large for 64 bits
    // give nothing.
    if (error != std::errc{} || end != text.data() + text.size() || n == 0)
        return std::nullopt;
    return n;
}

// Joined as text because an ordinary answer's body is JSON already and goes in unparsed: id 7 with
// the body [1,2] gives {"id":7,"ok":[1,2]}. A line break in the body would split the reply in two.
std::string reply_line(core::Json const& id, core::Result<core::Answer> const& result) {
    std::string line = R"({"id":)" + core::to_text(id);
    if (!result)
        return line + R"(,"err":)" + core::to_text(core::Json(result.error().text())) + "}";
    if (result->kind == core::Answer::Kind::Bytes)
        return line + R"(,"bytes":")" + core::base64_encode(result->body) + "\"}";
    // Answers run to tens of megabytes (a tree's listing): one allocation, one copy.
    line.reserve(line.size() + 7 + result->body.size());
    // The 7 bytes reserved on top of the body are the six of this key with its comma and colon,
    // and the closing brace.
    line += R"(,"ok":)";
    line += result->body;
    line += '}';
    return line;
}

// The key tells the client what kind of request failed: "id" for a command or an unreadable line,
// "dialog" or "tray" for those answers, as in {"dialog":3,"err":"no such dialog is open"}.
std::string error_line(core::Json const& id, std::string_view key, std::string const& text) {
    core::OrderedJson line;
    line[std::string{key}] = id;
    line["err"] = text;
    return core::to_text(line);
}

} // namespace

// host_ works through out_ and main_, so both must stay declared before it: members are built in
// that order and destroyed in reverse.
Driver::Driver(int out_fd) : out_{out_fd}, host_{out_, main_} {}

int Driver::run(std::istream& in, PageCallHandler calls) {
    calls_ = std::move(calls);
    std::jthread reader{[this, &in] {
        std::string line;
        // The job holds its own copy of the line, as the next getline overwrites this one.
        while (std::getline(in, line))
            main_.post([this, line] { handle_line_safely(line); });
        // Posted, not set here, so that the flag changes on the thread that reads it below. With
        // the input over no answer can arrive for an open dialog, so those are dropped in the same
        // job.
        main_.post([this] {
            input_ended_ = true;
            host_.drop_dialogs();
        });
    }};
    // Both halves are needed: after the last line, calls may still be at work and their answers
    // must be written. Leaving run then joins the reader, which uses `in` and this object.
    main_.run_until([this] { return input_ended_ && running_ == 0; });
    return 0;
}

// The boundary for one request line: whatever goes wrong ends in an error line, never in the driver
// stopping.
void Driver::handle_line_safely(std::string_view line) noexcept {
    try {
        handle_line(line);
    } catch (std::exception const& e) {
        write_error_safely(std::string{"request failed: "} + e.what());
    } catch (...) {
        write_error_safely("request failed");
    }
}

void Driver::write_error_safely(std::string const& text) noexcept {
    try {
        // The id is null even if the line had one, as the exception carries only its text out of
        // handle_line.
        out_.write_line(error_line(nullptr, "id", text));
    } catch (...) { // out of memory; nothing more can be said
    }
}

// The order of the checks decides what a line is: one with "dialog" is a dialog's answer even if
// it also has "tray" or "cmd", and "tray" comes before "cmd".
void Driver::handle_line(std::string_view line) {
    // Blank lines get no answer at all; the \r covers input with Windows line ends.
    if (line.find_first_not_of(" \t\r") == std::string_view::npos)
        return;
    auto request = core::parse_json(line);
    if (!request)
        return out_.write_line(
            error_line(nullptr, "id", "request is not JSON: " + core::json_parse_problem(line)));
    if (!request->is_object())
        return out_.write_line(error_line(nullptr, "id", "request is not a JSON object"));
    if (request->contains("dialog"))
        return answer_dialog(*request);
    if (request->contains("tray"))
        return select_tray_item(*request);

    // A command without an id still runs, and its reply carries a null id.
    core::Json const id = request->value("id", core::Json());
    auto const cmd = request->find("cmd");
    if (cmd == request->end() || !cmd->is_string())
        return out_.write_line(error_line(id, "id", "request has no \"cmd\" text"));
    core::Json args = request->value("args", core::Json::object());
    // An "args" of null counts as none given, so the handler gets an object in either case.
    if (args.is_null())
        args = core::Json::object();
    if (!args.is_object())
        return out_.write_line(error_line(id, "id", "request \"args\" is not a JSON object"));

    ++running_;
    // The driver's caller is trusted: it speaks for the main window on the site.
    PageCall call{"main", std::string{core::SiteOrigin}, cmd->get<std::string>(), std::move(args)};
    calls_(std::move(call), [this, id](core::Result<core::Answer> result) {
        out_.write_line(reply_line(id, result));
        // The count drops on the main thread, whichever thread answers, and only after the line is
        // written, so run can't return with this answer still unwritten.
        main_.post([this] { --running_; });
    });
}

void Driver::answer_dialog(core::Json const& request) {
    // handle_line has already found this key, which reading a const object with [] depends on.
    core::Json const& id = request["dialog"];
    auto const path = request.find("path");
    auto const cancel = request.find("cancel");
    bool const cancelled = cancel != request.end() && cancel->is_boolean() && cancel->get<bool>();
    bool const has_path = path != request.end() && path->is_string();
    bool const cancel_ok = cancel == request.end() || cancel->is_boolean();
    // A true "cancel" wins over a path, a false one needs a path beside it, and one that is not a
    // boolean is refused even with a path.
    if (!id.is_number_unsigned() || !cancel_ok || (!cancelled && !has_path))
        return out_.write_line(
            error_line(id, "dialog", "a dialog answer needs \"path\" text or \"cancel\": true"));
    // Left empty, this tells the dialog's owner that the user cancelled.
    std::optional<std::string> chosen;
    if (!cancelled)
        chosen = path->get<std::string>();
    if (!host_.answer_dialog(id.get<std::uint64_t>(), std::move(chosen)))
        out_.write_line(error_line(id, "dialog", "no such dialog is open"));
}

void Driver::select_tray_item(core::Json const& request) {
    core::Json const& item = request["tray"];
    if (!item.is_string())
        return out_.write_line(error_line(item, "tray", "a tray choice needs a menu item id text"));
    // The id is not compared with the menu's items: any text is passed on, and only a missing tray
    // handler is an error.
    if (!host_.select_tray_item(item.get<std::string>()))
        out_.write_line(error_line(item, "tray", "there is no tray"));
}

std::optional<int> check_options(std::span<char* const> args, DriverOptions& options) {
    // Each row ties an option to the field it fills, so another text option takes a row here and a
    // line in Usage. Given twice, the later value wins.
    std::pair<std::string_view, std::optional<std::string>*> const valued[] = {
        {"--update-origin", &options.update_origin},
        {"--update-key", &options.update_key},
        {"--install-path", &options.install_path},
    };
    std::pair<std::string_view, std::optional<std::uint64_t>*> const numbers[] = {
        {"--update-time-limit", &options.update_time_limit_seconds},
        {"--update-package-limit", &options.update_package_limit_bytes},
        {"--media-deadline-ms", &options.media_deadline_ms},
    };
    // Starts at 1 because the first argument is the program's own name. Arguments take effect in
    // order, so a wrong option before --help still ends with 2.
    for (std::size_t i = 1; i < args.size(); ++i) {
        std::string_view const arg = args[i];
        if (arg == "--help" || arg == "-h") {
            std::cout << Usage;
            return 0;
        }
        if (arg == "--locate-roots" && i + 1 < args.size()) {
            std::string_view roots = args[++i];
            // Empty parts are skipped: "/a::/b" adds "/a", leaves ":/b", drops the empty part
            // before that colon, then adds "/b". Repeating the option adds to the list.
            while (!roots.empty()) {
                auto const colon = roots.find(':');
                if (auto const root = roots.substr(0, colon); !root.empty())
                    options.locate_roots.emplace_back(root);
                roots.remove_prefix(colon == std::string_view::npos ? roots.size() : colon + 1);
            }
            continue;
        }
        if (auto const number =
                std::ranges::find(numbers, arg, [](auto const& entry) { return entry.first; });
            number != std::end(numbers)) {
            // A missing value and a bad one end alike, as nothing, and get the same message.
            auto const value = i + 1 < args.size() ? positive_number(args[++i]) : std::nullopt;
            if (!value) {
                std::cerr << "varnello-headless: " << arg << " needs a whole number above 0\n" << Usage;
                return 2;
            }
            *number->second = value;
            continue;
        }
        auto const option = std::ranges::find(valued, arg, [](auto const& entry) { return entry.first; });
        if (option == std::end(valued)) {
            std::cerr << "varnello-headless: unknown option " << arg << "\n" << Usage;
            return 2;
        }
        // The next argument is taken as the value whatever it looks like, even when it starts with
        // "--"; only the end of the list counts as missing.
        if (i + 1 == args.size()) {
            std::cerr << "varnello-headless: " << arg << " needs a value\n" << Usage;
            return 2;
        }
        *option->second = args[++i];
    }
    return std::nullopt;
}

} // namespace varnello::platform::headless
