#include "shell/bridge_script.hpp"

#include "core/json.hpp"
#include "platform/page_calls.hpp"

#include <vector>

namespace varnello::shell {

namespace {

// Calls that answer JSON go to the window's own script world as DOM events and come back the same
// way; calls that answer bytes, and large or byte arguments, go to the custom scheme. Scheme bodies
// go as text (a simple request: no CORS preflight) or as a Uint8Array, never as Blob or FormData,
// which some engine versions fail to read on the native side.
constexpr std::string_view Script = R"js((function () {
  if (window.__VN_IPC) return;
  var base = @BASE@;
  var byteCommands = new Set(@BYTES@);
  var callEvent = @CALL@, answerEvent = @ANSWER@;
  // Larger arguments stream to the scheme, which refuses what no command can use before taking it in.
  var largeArgs = 1 << 20;
  var listeners = new Map();
  var pending = new Map();
  var nextCall = 0;
  var heavyCalls = 0, heavyDone = Promise.resolve();
  var heavyEnded = function () { heavyCalls--; };
  var fail = function (text) { return Promise.reject(text); };
  // Large raw answers wait once at a loopback URL of the program's own. The window hands their bytes
  // over in memory where it can, much faster than a fetch; the page itself never sees that way in.
  var takeRaw = window.__vnTakeRaw;
  delete window.__vnTakeRaw;
  var fetchRaw = function (url) {
    if (typeof takeRaw === "function") return takeRaw(url).catch(function (e) { return fail(String(e)); });
    return fetch(url, { cache: "no-store" }).then(function (r) {
      return r.ok ? r.arrayBuffer() : r.text().then(fail);
    });
  };
  var answer = function (r) {
    var type = r.headers.get("Content-Type") || "";
    if (!r.ok) return r.text().then(fail);
    if (type.indexOf("application/octet-stream") === 0) return r.arrayBuffer();
    if (type.indexOf("application/x-vn-raw-link") === 0) return r.text().then(fetchRaw);
    return r.json();
  };
  var viaScheme = function (name, body) {
    return fetch(base + encodeURIComponent(name), { method: "POST", body: body, cache: "no-store" })
      .then(answer, function (e) { return fail(String(e)); });
  };
  // An answer: "id\n", then "1" and the JSON answer or "0" and the failure text.
  document.addEventListener(answerEvent, function (event) {
    var detail = event.detail;
    var cut = typeof detail === "string" ? detail.indexOf("\n") : -1;
    var call = cut < 0 ? undefined : pending.get(detail.slice(0, cut));
    if (!call) return;
    pending.delete(detail.slice(0, cut));
    var text = detail.slice(cut + 2);
    if (detail.charAt(cut + 1) !== "1") return call.reject(text);
    try {
      call.resolve(JSON.parse(text));
    } catch (e) {
      call.reject(String(e));
    }
  });
  var viaWorld = function (name, body) {
    return new Promise(function (resolve, reject) {
      var id = String(++nextCall);
      pending.set(id, { resolve: resolve, reject: reject });
      document.dispatchEvent(new CustomEvent(callEvent, { detail: id + "\n" + name + "\n" + body }));
    });
  };
  var ipc = {
    invoke: function (name, args) {
      var body;
      name = String(name);
      try {
        body = args instanceof Uint8Array ? args : JSON.stringify(args === undefined ? {} : args);
      } catch (e) {
        return fail(String(e));
      }
      var heavy = typeof body !== "string" || body.length > largeArgs;
      if (!heavy && !byteCommands.has(name))
        return heavyCalls === 0 ? viaWorld(name, body) : heavyDone.then(function () { return viaWorld(name, body); });
      var call = viaScheme(name, body);
      if (heavy) {
        // A scheme call is taken in before it runs; later world calls wait for it, so that a
        // small save never overtakes a large one made before it.
        heavyCalls++;
        var settled = call.then(heavyEnded, heavyEnded);
        heavyDone = Promise.all([heavyDone, settled]);
      }
      return call;
    },
    listen: function (event, handler) {
      var set = listeners.get(event);
      if (!set) listeners.set(event, set = new Set());
      var entry = function (payload) { handler(payload); };
      set.add(entry);
      return function () { set.delete(entry); };
    },
  };
  Object.defineProperty(ipc, "__emit", {
    value: function (event, payload) {
      var set = listeners.get(event);
      if (!set) return;
      Array.from(set).forEach(function (handler) {
        try { handler(payload); } catch (e) { setTimeout(function () { throw e; }); }
      });
    },
  });
  Object.freeze(ipc);
  Object.defineProperty(window, "__VN_IPC", { value: ipc, enumerable: false });
})();
)js";

} // namespace

std::string bridge_script(std::string_view scheme, std::span<std::string_view const> byte_commands) {
    std::string script{Script};
    auto const fill = [&script](std::string_view marker, core::Json const& value) {
        script.replace(script.find(marker), marker.size(), core::to_text(value));
    };
    fill("@BASE@", core::Json(std::string{scheme} + "://call/"));
    fill("@BYTES@", core::Json(std::vector<std::string>(byte_commands.begin(), byte_commands.end())));
    fill("@CALL@", core::Json(platform::BridgeCallEvent));
    fill("@ANSWER@", core::Json(platform::BridgeAnswerEvent));
    return script;
}

std::string event_call(std::string_view event, std::string_view payload_json) {
    return "window.__VN_IPC&&window.__VN_IPC.__emit(" + core::to_text(core::Json(event)) + "," +
           std::string{payload_json} + ")";
}

} // namespace varnello::shell
