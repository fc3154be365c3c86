#include "platform/gtk/bridge_messages.hpp"

#include "core/json.hpp"
#include "platform/gtk/bridge_call.hpp"
#include "platform/gtk/gobject_ptr.hpp"

#include <memory>
#include <string>
#include <string_view>

namespace varnello::platform::gtk {

namespace {

constexpr char HandlerName[] = "vn";
constexpr char WorldName[] = "varnello-bridge";
// Refused in the world's script, before the engine copies it into this process. Twice what the
// page's bridge sends this way (the name and call id ride along).
constexpr std::size_t WorldCallChars = std::size_t{2} << 20;

// The page's objects are not this world's, so what this script reads (its frame's origin, the
// handler) can't be changed by the page. A call comes as "id\nname\nargs" and its answer goes back
// as "id\n" followed by the reply: "1" and the JSON answer, or "0" and the failure text.
constexpr std::string_view WorldScript = R"js((function () {
  var channel = window.webkit.messageHandlers.vn;
  var answer = function (id, text) {
    document.dispatchEvent(new CustomEvent(@ANSWER@, { detail: id + "\n" + text }));
  };
  document.addEventListener(@CALL@, function (event) {
    var detail = event.detail;
    var cut = typeof detail === "string" ? detail.indexOf("\n") : -1;
    if (cut < 0) return;
    var id = detail.slice(0, cut);
    // The page's bridge sends larger arguments to the scheme; nothing this long is a call of its.
    if (detail.length > @LIMIT@) return answer(id, "0the call is larger than this channel carries");
    channel.postMessage(window.origin + "\n" + detail.slice(cut + 1)).then(
      function (text) { answer(id, text); },
      function (error) { answer(id, "0" + String(error && error.message || error)); });
  });
})();
)js";

std::string world_script() {
    std::string script{WorldScript};
    for (auto [marker, event] : {std::pair{std::string_view{"@CALL@"}, BridgeCallEvent},
                                 std::pair{std::string_view{"@ANSWER@"}, BridgeAnswerEvent}})
        script.replace(script.find(marker), marker.size(), core::to_text(core::Json(event)));
    script.replace(script.find("@LIMIT@"), 7, std::to_string(WorldCallChars));
    return script;
}

struct ReplyUnref {
    void operator()(WebKitScriptMessageReply* reply) const noexcept {
        webkit_script_message_reply_unref(reply);
    }
};

// A reply kept past the signal, with a context to make its value in.
struct PendingReply {
    std::unique_ptr<WebKitScriptMessageReply, ReplyUnref> reply;
    GObjectPtr<JSCContext> context;

    void send(char status, std::string_view text) const {
        std::string out;
        out.reserve(text.size() + 1);
        out += status;
        out += text;
        GBytes* bytes = g_bytes_new_static(out.data(), out.size());
        GObjectPtr<JSCValue> value{jsc_value_new_string_from_bytes(context.get(), bytes)};
        g_bytes_unref(bytes);
        webkit_script_message_reply_return_value(reply.get(), value.get());
    }
    void fail(std::string_view text) const { send('0', text); }
};

// Holds a reply until its answer is handed to the main thread. The engine's objects must be released on the
// main thread, and the last holder may be a worker that drops an unanswered call as the program stops.
struct ReplyHandle {
    std::shared_ptr<PendingReply> pending;
    BridgeMessages::OnMain on_main;

    ReplyHandle(std::shared_ptr<PendingReply> p, BridgeMessages::OnMain run)
        : pending{std::move(p)}, on_main{std::move(run)} {}
    ReplyHandle(ReplyHandle const&) = default;
    ReplyHandle& operator=(ReplyHandle const&) = delete;
    ~ReplyHandle() {
        if (pending)
            on_main([pending = std::move(pending)] {});
    }
};

} // namespace

BridgeMessages::BridgeMessages(WebKitUserContentManager* manager, std::string main_label, OnMain on_main)
    : manager_{take_ref(manager)}, main_label_{std::move(main_label)}, on_main_{std::move(on_main)} {
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, HandlerName, WorldName);
    g_signal_connect(manager, (std::string{"script-message-with-reply-received::"} + HandlerName).c_str(),
                     G_CALLBACK(on_message), this);
    std::string const source = world_script();
    WebKitUserScript* script = webkit_user_script_new_for_world(
        source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
        WorldName, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
}

BridgeMessages::~BridgeMessages() {
    g_signal_handlers_disconnect_by_data(manager_.get(), this);
}

gboolean BridgeMessages::on_message(WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer self) {
    static_cast<BridgeMessages*>(self)->handle(value, reply);
    return TRUE;
}

void BridgeMessages::handle(JSCValue* value, WebKitScriptMessageReply* reply) {
    auto pending = std::make_shared<PendingReply>(PendingReply{
        std::unique_ptr<WebKitScriptMessageReply, ReplyUnref>{webkit_script_message_reply_ref(reply)},
        take_ref(jsc_value_get_context(value))});
    if (!jsc_value_is_string(value))
        return pending->fail("not a bridge call");
    std::unique_ptr<GBytes, decltype(&g_bytes_unref)> const raw{jsc_value_to_string_as_bytes(value),
                                                                g_bytes_unref};
    gsize size = 0;
    auto const* data = static_cast<char const*>(g_bytes_get_data(raw.get(), &size));
    std::string_view const message{data != nullptr ? data : "", size};

    // "origin\nname\nargs"; the world's script wrote the origin, the page the rest.
    std::size_t const origin_end = message.find('\n');
    std::size_t const name_end =
        origin_end == std::string_view::npos ? origin_end : message.find('\n', origin_end + 1);
    if (name_end == std::string_view::npos)
        return pending->fail("not a bridge call");
    PageCall call;
    call.window = main_label_;
    call.origin = std::string{message.substr(0, origin_end)};
    // An opaque origin can't be granted anything.
    if (call.origin == "null")
        call.origin.clear();
    call.name = std::string{message.substr(origin_end + 1, name_end - origin_end - 1)};
    std::string_view const args_text = message.substr(name_end + 1);

    if (gate_)
        if (auto admitted = gate_(call); !admitted)
            return pending->fail(admitted.error().text());
    if (args_text.size() > MaxBodyBytes)
        return pending->fail(too_large(call.name));
    auto args = call_args(call.name, args_text);
    if (!args)
        return pending->fail(args.error().text());
    call.args = std::move(*args);
    if (!handler_)
        return pending->fail("Command " + call.name + " not found");

    // The reply may come from any thread; the engine is only touched on the main thread. An answer
    // made there goes out at once unless a job posted before it (an event its command emitted, say)
    // still waits, which it then follows.
    PageReply answer = [held = ReplyHandle{std::move(pending), on_main_},
                        name = call.name](core::Result<core::Answer> result) mutable {
        held.on_main([pending = std::move(held.pending), name, result = std::move(result)] {
            if (!result)
                return pending->fail(result.error().text());
            if (result->kind != core::Answer::Kind::Json)
                return pending->fail("Command " + name + " answers bytes, which this channel can't carry");
            pending->send('1', result->body);
        });
    };
    handler_(std::move(call), std::move(answer));
}

} // namespace varnello::platform::gtk
