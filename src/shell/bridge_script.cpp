/*
 * Builds the JavaScript that gives the page window.__VN_IPC, and the short call that delivers a
 * native event to it. bridge_script fills three markers in a fixed template; in the page, invoke
 * then picks the module's channel or the custom scheme for each call and turns either answer into
 * a promise. The text from event_call ends in the script's __emit, which runs the handlers that
 * listen registered, so it has an effect only in a document where the script has run.
 */
#include "shell/bridge_script.hpp"

#include "core/json.hpp"
#include "platform/page_calls.hpp"

#include <vector>

namespace varnello::shell {

namespace {

// Calls that answer JSON go to the web-process module's channel, which only this script holds; calls
// that answer bytes, large or byte arguments, and every call where the channel is missing go to the
// custom scheme. Scheme bodies go as text (a simple request: no CORS preflight) or as a Uint8Array,
// never as Blob or FormData, which some engine versions fail to read on the native side.
constexpr std::string_view Script = R"js((function () {
  if (window.__VN_IPC) return;
  var base = @BASE@;
  var byteCommands = new Set(@BYTES@);
  // The module's ways in, taken off the window before the page's own scripts run.
  var channel = window.__vnCall, takeRaw = window.__vnTakeRaw;
  delete window.__vnCall;
  delete window.__vnTakeRaw;
  // Larger arguments stream to the scheme, which refuses what no command can use before taking it in.
  var largeArgs = 1 << 20;
  var listeners = new Map();
  var heavyCalls = 0, heavyDone = Promise.resolve();
  var heavyEnded = function () { heavyCalls--; };
  var fail = function (text) { return Promise.reject(text); };
  // Large raw answers wait once at a loopback URL of the program's own. The window hands their bytes
  // over in memory where it can, much faster than a fetch.
  var fetchRaw = function (url) {
    if (typeof takeRaw === "function") return takeRaw(url).catch(function (e) { return fail(String(e)); });
    return fetch(url, { cache: "no-store" }).then(function (r) {
      return r.ok ? r.arrayBuffer() : r.text().then(fail);
    });
  };
  var answer = function (r) {
    var type = r.headers.get("Content-Type") || "";
    if (!r.ok || type.indexOf("application/x-vn-failure") === 0) return r.text().then(fail);
    if (type.indexOf("application/octet-stream") === 0) return r.arrayBuffer();
    if (type.indexOf("application/x-vn-raw-link") === 0) return r.text().then(fetchRaw);
    return r.json();
  };
  var viaScheme = function (name, body) {
    return fetch(base + encodeURIComponent(name), { method: "POST", body: body, cache: "no-store" })
      .then(answer, function (e) { return fail(String(e)); });
  };
  // The answer is "1" and the JSON answer, or "0" and the failure's text.
  var viaChannel = function (name, body) {
    return channel(name + "\n" + body).then(function (text) {
      if (text.charAt(0) !== "1") return fail(text.slice(1));
      try {
        return JSON.parse(text.slice(1));
      } catch (e) {
        return fail(String(e));
      }
    }, function (e) { return fail(String(e)); });
  };
  // With the inspector, a failed call says so once in the console, with its command.
  var logFailures = @LOG@;
  var logged = function (name, call) {
    if (!logFailures) return call;
    return call.catch(function (text) {
      console.warn(name + " failed: " + text);
      return fail(text);
    });
  };
  var ipc = {
    invoke: function (name, args) {
      return logged(String(name), invoke(String(name), args));
    },
    listen: function (event, handler) {
      var set = listeners.get(event);
      if (!set) listeners.set(event, set = new Set());
      var entry = function (payload) { handler(payload); };
      set.add(entry);
      return function () { set.delete(entry); };
    },
  };
  function invoke(name, args) {
    var body;
    try {
      body = args instanceof Uint8Array ? args : JSON.stringify(args === undefined ? {} : args);
    } catch (e) {
      return fail(String(e));
    }
    var heavy = typeof body !== "string" || body.length > largeArgs;
    if (!heavy) {
      // Without the module's channel (the window failed closed) small calls go by the scheme too.
      var send = !byteCommands.has(name) && typeof channel === "function" ? viaChannel : viaScheme;
      return heavyCalls === 0 ? send(name, body) : heavyDone.then(function () { return send(name, body); });
    }
    // A scheme call is taken in before it runs; later small calls wait for it, so that a small
    // save never overtakes a large one made before it.
    var call = viaScheme(name, body);
    heavyCalls++;
    var settled = call.then(heavyEnded, heavyEnded);
    heavyDone = Promise.all([heavyDone, settled]);
    return call;
  }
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

// The result has to run before the page's scripts, because it takes the channel functions off the
// window. A second run in the same document returns at once. Heavy calls don't wait for each
// other, but a small call waits until all heavy ones before it have settled, whether they
// succeeded or failed. Small calls of `byte_commands` stay off the channel, whose answers are read
// with JSON.parse.
std::string bridge_script(std::string_view scheme, std::span<std::string_view const> byte_commands,
                          bool log_failures) {
    std::string script{Script};
    // Values go in as JSON text, which is also a JavaScript literal, so a quote in a value can't
    // end the string early.
    auto const fill = [&script](std::string_view marker, core::Json const& value) {
        // Replaces the first occurrence only; each marker stands once in Script. For a marker that
        // isn't there, find gives npos and replace throws std::out_of_range.
        script.replace(script.find(marker), marker.size(), core::to_text(value));
    };
    fill("@BASE@", core::Json(std::string{scheme} + "://call/"));
    // Becomes an array literal inside new Set(...); an empty list gives [], and then no small call
    // is kept off the channel for its name.
    fill("@BYTES@", core::Json(std::vector<std::string>(byte_commands.begin(), byte_commands.end())));
    // A bare true or false. When true, the script rejects again with the same text after logging,
    // so the page's own handling of the failure doesn't change.
    fill("@LOG@", core::Json(log_failures));
    return script;
}

// The event name is encoded here but the payload is pasted in as it stands, which is why it must
// already be JSON text.
std::string event_call(std::string_view event, std::string_view payload_json) {
    // "vn-quit-asked" with "null" gives
    // window.__VN_IPC&&window.__VN_IPC.__emit("vn-quit-asked",null). The && makes it do nothing
    // where the bridge isn't defined. __emit runs over a copy of the handler set, so a handler may
    // stop listening meanwhile, and one that throws doesn't keep the others from running.
    return "window.__VN_IPC&&window.__VN_IPC.__emit(" + core::to_text(core::Json(event)) + "," +
           std::string{payload_json} + ")";
}

} // namespace varnello::shell
