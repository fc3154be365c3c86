#include "shell/bridge_script.hpp"

#include "core/json.hpp"

namespace varnello::shell {

namespace {

// Bodies go as text (a simple request: no CORS preflight) or as a Uint8Array, never as Blob or
// FormData, which some engine versions fail to read on the native side.
constexpr std::string_view Script = R"js((function () {
  if (window.__VN_IPC) return;
  var base = @BASE@;
  var listeners = new Map();
  var fail = function (text) { return Promise.reject(text); };
  // Large raw answers wait once at a loopback URL of the program's own.
  var fetchRaw = function (url) {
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
  var ipc = {
    invoke: function (name, args) {
      var body;
      try {
        body = args instanceof Uint8Array ? args : JSON.stringify(args === undefined ? {} : args);
      } catch (e) {
        return fail(String(e));
      }
      return fetch(base + encodeURIComponent(String(name)), { method: "POST", body: body, cache: "no-store" })
        .then(answer, function (e) { return fail(String(e)); });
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

std::string bridge_script(std::string_view scheme) {
    std::string script{Script};
    std::string const base = core::to_text(core::Json(std::string{scheme} + "://call/"));
    script.replace(script.find("@BASE@"), 6, base);
    return script;
}

std::string event_call(std::string_view event, std::string_view payload_json) {
    return "window.__VN_IPC&&window.__VN_IPC.__emit(" + core::to_text(core::Json(event)) + "," +
           std::string{payload_json} + ")";
}

} // namespace varnello::shell
