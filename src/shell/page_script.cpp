/*
 * Builds the script text that runs ahead of the page's own scripts: a line of desktop info, then a
 * block that paints the ground and sometimes a splash. That block takes the page's stored mode, or
 * the given theme when none is stored, and asks the system's colour scheme when the result is
 * neither dark nor light. A flag in session storage tells a first load, which gets the splash,
 * from later ones, which get only the ground. Both leave window.__vnDeskReady for the page to call
 * when it is ready. Timers clear the screen without that call: 12 seconds after the splash is set
 * up, or 400 ms after a later page's load event.
 */
#include "shell/page_script.hpp"

#include "core/json.hpp"

namespace varnello::shell {

namespace {

// @THEME@, @FONT@ are filled in below. Everything runs inside one try whose errors are dropped, so
// what was added before an error stays.
constexpr std::string_view SplashScript = R"js((function () {
  try {
    var D = document.documentElement;
    var mode = "";
    try { mode = localStorage.getItem("var-theme-mode") || ""; } catch (e) { mode = ""; }
    if (!mode) mode = @THEME@;
    var dark = mode === "dark" ||
      (mode !== "light" && !!window.matchMedia && window.matchMedia("(prefers-color-scheme: dark)").matches);
    var BG = dark ? "#141416" : "#f6f6f7";
    D.style.colorScheme = dark ? "dark" : "light";
    var ground = document.createElement("style");
    ground.id = "vn-ground";
    ground.textContent = "html,body{background:" + BG + " !important}";
    D.appendChild(ground);
    var first = true;
    try {
      first = !sessionStorage.getItem("vn-opened");
      sessionStorage.setItem("vn-opened", "1");
    } catch (e) { first = true; }
    var done = function () {
      var g = document.getElementById("vn-ground");
      if (g) g.remove();
    };
    if (!first) {
      window.__vnDeskReady = done;
      window.addEventListener("load", function () { setTimeout(done, 400); });
      return;
    }
    var css = document.createElement("style");
    css.id = "vn-splash-css";
    css.textContent =
      "@font-face{font-family:VNOpen;src:url(data:font/woff2;base64,@FONT@) format('woff2');font-weight:200 800;font-style:normal}" +
      "#vn-splash{position:fixed;inset:0;z-index:2147483600;display:flex;flex-direction:column;align-items:center;justify-content:center;gap:18px;background:" + BG + ";transition:opacity .25s}" +
      "#vn-splash .p{display:inline-flex;align-items:center;height:44px;padding:0 20px;border-radius:22px;background:#1e1e24;border:1px solid rgba(255,255,255,.14);box-shadow:0 8px 24px rgba(0,0,0," + (dark ? ".35" : ".18") + ");font-weight:800;font-size:16px;line-height:1;font-family:VNOpen,-apple-system,sans-serif;letter-spacing:.04em;gap:14px;color:#f2f2f4;-webkit-font-smoothing:antialiased}" +
      "#vn-splash .p b{font-weight:800;color:#ff3d63}" +
      "#vn-splash .s{width:1px;height:20px;background:rgba(255,255,255,.22);flex:none}" +
      "#vn-splash .w{position:relative;height:22px;overflow:hidden;transition:width .45s cubic-bezier(.6,0,.2,1)}" +
      "#vn-splash .w i{position:absolute;left:0;top:0;height:22px;line-height:22px;white-space:nowrap;font-style:normal;display:flex;align-items:center;gap:8px;opacity:0;transform:translateY(22px);transition:transform .45s cubic-bezier(.6,0,.2,1),opacity .3s}" +
      "#vn-splash .w i.in{opacity:1;transform:none}" +
      "#vn-splash .w i.up{opacity:0;transform:translateY(-22px)}" +
      "#vn-splash .w svg{width:12px;height:12px;fill:currentColor}" +
      "#vn-splash .b{width:132px;height:3px;border-radius:2px;background:rgba(127,127,140,.22);overflow:hidden}" +
      "#vn-splash .b i{display:block;width:40%;height:100%;border-radius:2px;background:#2f54eb;animation:vn-splash-run 1.1s ease-in-out infinite}" +
      "@keyframes vn-splash-run{from{transform:translateX(-100%)}to{transform:translateX(260%)}}" +
      "#vn-splash.off{opacity:0;pointer-events:none}";
    var splash = document.createElement("div");
    splash.id = "vn-splash";
    splash.setAttribute("role", "img");
    splash.setAttribute("aria-label", "Varnello is opening");
    var pill = document.createElement("div");
    pill.className = "p";
    var mark = document.createElement("span");
    mark.appendChild(document.createTextNode("VAR"));
    var bold = document.createElement("b");
    bold.textContent = "NELLO";
    mark.appendChild(bold);
    var sep = document.createElement("span");
    sep.className = "s";
    var box = document.createElement("span");
    box.className = "w";
    pill.appendChild(mark);
    pill.appendChild(sep);
    pill.appendChild(box);
    var bar = document.createElement("div");
    bar.className = "b";
    bar.appendChild(document.createElement("i"));
    splash.appendChild(pill);
    splash.appendChild(bar);
    var words = ["SEND", "TRANSCRIBE", "REVIEW", "PLAY"].map(function (text, n) {
      var word = document.createElement("i");
      if (n === 3) {
        word.innerHTML = '<svg viewBox="0 0 12 12" aria-hidden="true"><path d="M3 1.5v9l7.5-4.5z"/></svg>';
      }
      word.appendChild(document.createTextNode(text));
      box.appendChild(word);
      return word;
    });
    var at = 0;
    var fit = function () { box.style.width = words[at].scrollWidth + "px"; };
    words[0].className = "in";
    var roll = setInterval(function () {
      if (!splash.isConnected || at === words.length - 1) { clearInterval(roll); return; }
      words[at].className = "up";
      at += 1;
      words[at].className = "in";
      fit();
    }, 1100);
    D.appendChild(css);
    D.appendChild(splash);
    var off = function () {
      done();
      if (!splash.isConnected) return;
      splash.classList.add("off");
      setTimeout(function () { splash.remove(); css.remove(); }, 300);
    };
    requestAnimationFrame(fit);
    if (document.fonts && document.fonts.ready) document.fonts.ready.then(fit);
    window.__vnDeskReady = off;
    setTimeout(off, 12000);
  } catch (e) {}
})();
)js";

// Only the first match is replaced, and the inserted value is not searched again by the same call.
// A marker that is not in the text leaves it unchanged without any error, so a marker renamed in
// the template must be renamed in page_script too.
void replace_once(std::string& text, std::string_view marker, std::string_view value) {
    if (auto const at = text.find(marker); at != std::string::npos)
        text.replace(at, marker.size(), value);
}

} // namespace

// The info line stands ahead of the splash block and outside its try, so window.__VN_DESKTOP is
// set even when the splash fails halfway.
std::string page_script(std::string_view version, std::string_view site_origin, std::string_view theme) {
    // Going through Json adds the quotes and escapes, so a quote or backslash in a value can't end
    // the literal early. The closing semicolon matters: the splash block begins with a
    // parenthesis, and without it JavaScript would read that block as a call on the object.
    std::string script = "window.__VN_DESKTOP = { version: " + core::to_text(core::Json(version)) +
                         ", origin: " + core::to_text(core::Json(site_origin)) + ", titlebar: \"\" };\n";
    // A fresh copy for each call, so the markers in the constant template stay there for the next
    // one.
    std::string splash{SplashScript};
    // The marker stands bare in the template, so the quotes must come with the value: dark turns
    // the line into mode = "dark". This marker also comes before the font's, so a theme text
    // holding @FONT@ would catch the next replacement; plan_start passes only dark, light or
    // system.
    replace_once(splash, "@THEME@", core::to_text(core::Json(theme)));
    // Goes in raw, unlike the theme, because this marker already sits inside a quoted script
    // string. Base64 has no quote, backslash or parenthesis that could end the string or the url()
    // around it.
    replace_once(splash, "@FONT@", splash_font_base64);
    return script + splash;
}

} // namespace varnello::shell
