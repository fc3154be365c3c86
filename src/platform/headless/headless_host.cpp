/*
 * Plays the desktop's part by writing what the program asks for as JSON lines, without doing it:
 * opening an address or showing a folder only reports the wish and succeeds. Save dialogs and tray
 * choices need an answer, so save_dialog and make_tray store a callback that answer_dialog and
 * select_tray_item later run. mutex_ guards those callbacks and the dialog counter. Callbacks run
 * after it is released, so they can call back into the host.
 */
#include "platform/headless/headless_host.hpp"

#include "core/json.hpp"

namespace varnello::platform::headless {

namespace {

// The "host" key comes first and sets these lines apart from events and from replies to requests.
core::OrderedJson action(std::string_view name) {
    core::OrderedJson line;
    line["host"] = name;
    return line;
}

core::OrderedJson menu_json(std::vector<MenuItem> const& items) {
    core::OrderedJson menu = core::OrderedJson::array();
    for (MenuItem const& item : items)
        menu.push_back({{"id", item.id}, {"text", item.text}});
    return menu;
}

// Keeps no state of its own, only a reference to the writer, which must therefore outlive every
// holder of the tray.
class HeadlessTray final : public TrayIcon {
public:
    explicit HeadlessTray(LineWriter& out) : out_{out} {}

    void set_tooltip(std::string text) override {
        auto line = action("tray_tooltip");
        line["text"] = std::move(text);
        out_.write_line(core::to_text(line));
    }

    void set_title(std::optional<std::string> text) override {
        auto line = action("tray_title");
        // No title is written as null, which a client can tell from an empty one.
        line["text"] = text ? core::OrderedJson(std::move(*text)) : core::OrderedJson();
        out_.write_line(core::to_text(line));
    }

    void set_menu(std::vector<MenuItem> items) override {
        auto line = action("tray_menu");
        line["menu"] = menu_json(items);
        out_.write_line(core::to_text(line));
    }

private:
    LineWriter& out_;
};

} // namespace

// The payload goes in as it is, so it must be valid JSON on one line: the event "x" with [1] gives
// {"event":"x","payload":[1]}.
void HeadlessHost::emit(std::string_view event, std::string payload_json) {
    out_.write_line(R"({"event":)" + core::to_text(core::Json(event)) + R"(,"payload":)" + payload_json +
                    "}");
}

void HeadlessHost::show_main_window() {
    out_.write_line(core::to_text(action("show_main_window")));
}

void HeadlessHost::load_in_main_window(std::string url) {
    auto line = action("load");
    line["url"] = std::move(url);
    out_.write_line(core::to_text(line));
}

void HeadlessHost::set_theme(std::optional<WindowTheme> theme) {
    auto line = action("set_theme");
    line["theme"] = !theme ? "system" : *theme == WindowTheme::Dark ? "dark" : "light";
    out_.write_line(core::to_text(line));
}

core::Result<std::shared_ptr<TrayIcon>> HeadlessHost::make_tray(TraySpec spec) {
    auto line = action("tray");
    line["id"] = spec.id;
    line["tooltip"] = spec.tooltip;
    line["menu"] = menu_json(spec.menu);
    {
        // Stored before the line goes out, so a client that chooses at once finds the handler. A
        // second tray replaces the first one's handler.
        std::lock_guard lock{mutex_};
        tray_select_ = std::move(spec.on_select);
    }
    out_.write_line(core::to_text(line));
    return std::make_shared<HeadlessTray>(out_);
}

void HeadlessHost::save_dialog(SaveDialogRequest request, SaveDialogAnswer answer) {
    auto line = action("save_dialog");
    {
        std::lock_guard lock{mutex_};
        // Number and callback are stored under one lock and before the line is written, so two
        // dialogs can't share a number and a quick answer finds its dialog.
        line["dialog"] = ++last_dialog_;
        dialogs_.emplace(last_dialog_, std::move(answer));
    }
    line["folder"] = std::move(request.folder);
    line["name"] = std::move(request.suggested_name);
    out_.write_line(core::to_text(line));
}

core::Result<void> HeadlessHost::open_uri(std::string const& uri) {
    auto line = action("open_uri");
    line["uri"] = uri;
    out_.write_line(core::to_text(line));
    return {};
}

core::Result<void> HeadlessHost::reveal(std::string const& path) {
    auto line = action("reveal");
    line["path"] = path;
    out_.write_line(core::to_text(line));
    return {};
}

core::Result<void> HeadlessHost::open_default_apps_settings() {
    out_.write_line(core::to_text(action("open_default_apps_settings")));
    return {};
}

// Only reports the wish and returns; the driver itself ends when its input is over and its calls
// have answered.
void HeadlessHost::exit(int code) {
    auto line = action("exit");
    line["code"] = code;
    out_.write_line(core::to_text(line));
}

// There is no web view to trust it; the driver's clients reach the media server as they choose.
void HeadlessHost::trust_certificate(std::string const&, std::string const&) {}

void HeadlessHost::restart() {
    out_.write_line(core::to_text(action("restart")));
}

void HeadlessHost::post_to_main(std::function<void()> job) {
    main_.post(std::move(job));
}

bool HeadlessHost::answer_dialog(std::uint64_t id, std::optional<std::string> path) {
    SaveDialogAnswer answer;
    {
        std::lock_guard lock{mutex_};
        auto const found = dialogs_.find(id);
        if (found == dialogs_.end())
            return false;
        // Taken out of the map before it is called, so a second answer to the same dialog finds
        // nothing and returns false.
        answer = std::move(found->second);
        dialogs_.erase(found);
    }
    answer(std::move(path));
    return true;
}

void HeadlessHost::drop_dialogs() {
    // Declared before the lock and so destroyed after it is released: the callbacks go without
    // being called, and whatever their destruction sets off can take the mutex.
    std::map<std::uint64_t, SaveDialogAnswer> dropped;
    std::lock_guard lock{mutex_};
    dropped.swap(dialogs_);
}

bool HeadlessHost::select_tray_item(std::string const& id) {
    std::function<void(std::string const&)> select;
    {
        std::lock_guard lock{mutex_};
        // Copied, not moved, because the same tray can be chosen from many times.
        select = tray_select_;
    }
    if (!select)
        return false;
    select(id);
    return true;
}

} // namespace varnello::platform::headless
