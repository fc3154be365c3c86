/*
 * Turns a heading, a text, a button label, an address and a reason into one complete HTML document
 * held in a string. The template is a constant; each call copies it and swaps the markers for
 * escaped values, so calls share no state. The address goes into a quoted attribute rather than
 * into the script's source, and the page's script reads it back from there, so no quoting for
 * JavaScript is needed.
 */
#include "platform/gtk/own_page.hpp"

namespace varnello::platform::gtk {

namespace {

// Each @NAME@ is filled in, escaped for HTML. The theme follows the site's own choice as the splash
// does; the splash, injected into this page as into any, is dismissed at once. The button loads
// @URI@ again.
constexpr std::string_view Html = R"html(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Varnello</title>
<style>
:root{color-scheme:light;--ground:#f6f6f7;--text:#1e1e24;--quiet:#6b6b76}
:root.dark{color-scheme:dark;--ground:#141416;--text:#f2f2f4;--quiet:#9a9aa6}
html,body{margin:0;height:100%;background:var(--ground) !important;color:var(--text);
  font-family:-apple-system,"Inter",sans-serif;-webkit-font-smoothing:antialiased}
main{height:100%;display:flex;flex-direction:column;align-items:center;justify-content:center;gap:18px;
  text-align:center;padding:0 24px;box-sizing:border-box}
.mark{display:inline-flex;align-items:center;height:44px;padding:0 20px;border-radius:22px;background:#1e1e24;
  border:1px solid rgba(255,255,255,.14);font-weight:800;font-size:16px;letter-spacing:.04em;color:#f2f2f4}
.mark b{color:#ff3d63}
h1{margin:12px 0 0;font-size:22px;font-weight:700}
p{margin:0;max-width:30em;line-height:1.5}
.reason{color:var(--quiet);font-size:12px}
button{margin-top:6px;height:36px;padding:0 22px;border:0;border-radius:18px;background:#2f54eb;color:#fff;
  font:inherit;font-weight:600;cursor:pointer}
</style></head>
<body><main data-uri="@URI@">
<div class="mark" role="img" aria-label="Varnello">VAR<b>NELLO</b></div>
<h1>@HEADING@</h1>
<p>@TEXT@</p>
<button id="retry" type="button">@BUTTON@</button>
<p class="reason">@REASON@</p>
</main>
<script>
(function () {
  var mode = "";
  try { mode = localStorage.getItem("var-theme-mode") || ""; } catch (e) {}
  var dark = mode === "dark" || (mode !== "light" && matchMedia("(prefers-color-scheme: dark)").matches);
  if (dark) document.documentElement.classList.add("dark");
  if (window.__vnDeskReady) window.__vnDeskReady();
  var target = document.querySelector("main").dataset.uri;
  document.getElementById("retry").addEventListener("click", function () { location.replace(target); });
})();
</script></body></html>
)html";

// Goes over the input once and appends to a new string, so the ampersand of an entity just written
// is not escaped again: a<b&c becomes a&lt;b&amp;c. Quotes are covered because the address lands
// inside a double-quoted attribute. The bytes of multi-byte UTF-8 characters match no case and
// pass unchanged.
std::string escape_html(std::string_view text) {
    std::string escaped;
    for (char const c : text) {
        switch (c) {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        case '"':
            escaped += "&quot;";
            break;
        case '\'':
            escaped += "&#39;";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

// Replaces the first occurrence only, which is enough while each marker stands once in the
// template; a second one would stay visible on the page. A marker that isn't found leaves the text
// as it was.
void fill(std::string& text, std::string_view marker, std::string_view value) {
    if (auto const at = text.find(marker); at != std::string::npos)
        text.replace(at, marker.size(), escape_html(value));
}

} // namespace

std::string own_page_html(OwnPageText const& text, std::string_view uri, std::string_view reason) {
    std::string html{Html};
    fill(html, "@HEADING@", text.heading);
    fill(html, "@TEXT@", text.text);
    fill(html, "@BUTTON@", text.button);
    fill(html, "@URI@", uri);
    // Filled last, so a reason that happens to contain marker text is shown as it is.
    fill(html, "@REASON@", reason);
    return html;
}

} // namespace varnello::platform::gtk
