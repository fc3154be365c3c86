// Runs the page's checks through the real bridge, shows them and reports each one to the test
// server. The harness reads the reports; a person reads the table.
(function () {
  "use strict";
  const table = document.getElementById("checks");
  const params = new URLSearchParams(location.search);
  const ipc = window.__VN_IPC;

  function show(name, state, detail) {
    let row = document.getElementById("check-" + name);
    if (!row) {
      row = table.insertRow();
      row.id = "check-" + name;
      row.insertCell().className = "name";
      row.insertCell();
      row.insertCell();
      row.cells[0].textContent = name;
    }
    row.cells[1].className = "state " + state;
    row.cells[1].textContent = state === "ok" ? "ok" : state === "bad" ? "FAIL" : "…";
    row.cells[2].innerHTML = "";
    const code = document.createElement("code");
    code.textContent = typeof detail === "string" ? detail : JSON.stringify(detail);
    row.cells[2].appendChild(code);
  }

  function report(name, ok, detail) {
    show(name, ok ? "ok" : "bad", detail);
    return fetch("/report", {
      method: "POST",
      body: JSON.stringify({ page: location.pathname, name, ok, detail }),
    }).catch(() => {});
  }

  async function check(name, body) {
    show(name, "wait", "");
    try {
      const [ok, detail] = await body();
      await report(name, ok, detail);
    } catch (e) {
      await report(name, false, "threw: " + String(e));
    }
  }

  const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
  const hex = (buffer) => Array.from(new Uint8Array(buffer), (b) => b.toString(16).padStart(2, "0")).join("");

  // What the tray and later starts of the program tell the page, reported for the window tests.
  function listenToTheDesktop() {
    ipc.listen("vn-open-files", async (paths) => {
      await report("open-files", true, paths);
      await report("taken", true, await ipc.invoke("vn_take_opened", {}));
    });
    ipc.listen("vn-quit-asked", () => report("quit-asked", true, null));
    if (params.has("busy"))
      ipc.invoke("vn_busy", { on: true, title: "Sending 3 files" }).then(() => report("busy", true, null));
    if (params.has("stall")) {
      // A download from a server that never answers stays registered until it is cancelled.
      const url = "http://127.0.0.1:" + params.get("stall") + "/clip.mxf";
      ipc.invoke("vn_get", { key: "stalled", url, rel: "stalled/clip.mxf", size: 1000 })
        .then((answer) => report("stalled-get", false, answer), (text) => report("stalled-get", false, text));
    }
  }

  async function linkPage() {
    window.__vnDeskReady();
    await report("landed", true, location.href);
  }

  async function firstPage() {
    listenToTheDesktop();
    // The files this start left for the page, and which start page this is.
    await report("start-files", true, { search: location.search, files: await ipc.invoke("vn_take_opened", {}) });
    const splashAtStart = !!document.getElementById("vn-splash");
    await check("desktop-info", async () => {
      const d = window.__VN_DESKTOP;
      const ok = !!d && d.version === "0.3.5" && d.origin === location.origin && d.titlebar === "";
      return [ok, d];
    });
    await check("version", async () => {
      const v = await ipc.invoke("vn_version", {});
      return [v === "0.3.5", v];
    });
    await check("store-round-trip", async () => {
      await ipc.invoke("vn_store_set", { key: "demo", value: { b: 2, a: { d: 1, c: 0 } } });
      const back = await ipc.invoke("vn_store_get", { key: "demo" });
      const text = JSON.stringify(back);
      return [text === '{"a":{"c":0,"d":1},"b":2}', text];
    });
    await check("wide-call", async () => {
      // Under the size the bridge sends to the scheme, but three bytes a character on the way.
      const value = "\u20ac".repeat(1000000);
      await ipc.invoke("vn_store_set", { key: "wide", value });
      const back = await ipc.invoke("vn_store_get", { key: "wide" });
      await ipc.invoke("vn_store_set", { key: "wide", value: null });
      return [back === value, typeof back === "string" ? back.length : String(back)];
    });
    await check("argument-error", async () => {
      try {
        await ipc.invoke("vn_store_get", { key: 5 });
        return [false, "answered"];
      } catch (text) {
        return [String(text).startsWith("invalid args `key` for command `vn_store_get`: "), text];
      }
    });
    await check("unknown-command", async () => {
      try {
        await ipc.invoke("vn_nothing", {});
        return [false, "answered"];
      } catch (text) {
        return [text === "Command vn_nothing not found", text];
      }
    });
    // A frame of another origin is refused by the scheme, and can't reach the fast channel.
    await check("frame-refused", () => new Promise((done) => {
      window.addEventListener("message", (e) => {
        if (!e.data || !e.data.frame) return;
        const w = e.data.world;
        const refused = e.data.frame.text === "Command vn_version not allowed by ACL" &&
          w.handler === "undefined undefined" && w.parentChannel === "SecurityError" &&
          w.parentTake === "SecurityError" && w.parentBridge === "SecurityError";
        done([refused, e.data]);
      });
      // A window that lets no request off the site go (its web module is not there) never loads it.
      setTimeout(() => done([false, "the frame did not load"]), 5000);
      const frame = document.createElement("iframe");
      frame.src = "https://localhost:" + location.port + "/frame.html";
      document.body.appendChild(frame);
    }));
    if (params.has("flood")) {
      // A frame of another site posts a huge body; the site's own call meanwhile still answers.
      await check("flood-refused", () => new Promise((done) => {
        let frameAnswer = null;
        let siteAnswer = null;
        const settle = () => {
          if (frameAnswer && siteAnswer)
            done([frameAnswer.text === "Command vn_store_set not allowed by ACL" && siteAnswer === "0.3.5",
                  { frame: frameAnswer, site: siteAnswer }]);
        };
        window.addEventListener("message", (e) => {
          if (e.data && e.data.frame) {
            frameAnswer = e.data.frame;
            settle();
          }
        });
        const frame = document.createElement("iframe");
        frame.src = "https://localhost:" + location.port + "/frame.html?big=" + params.get("flood");
        document.body.appendChild(frame);
        ipc.invoke("vn_version", {}).then((v) => v, (text) => "failed: " + text).then((v) => {
          siteAnswer = v;
          settle();
        });
      }));
      await check("too-large", async () => {
        try {
          await ipc.invoke("vn_store_set", { key: "huge", value: "x".repeat(70 * 1024 * 1024) });
          return [false, "answered"];
        } catch (text) {
          return [String(text).startsWith("the arguments of `vn_store_set` are larger than 64 MiB"), text];
        }
      });
    }
    if (params.has("read")) {
      await check("raw-read", async () => {
        const bytes = await ipc.invoke("vn_read", { path: params.get("read"), offset: 2, len: 4 });
        return [bytes instanceof ArrayBuffer && hex(bytes) === params.get("hex"), hex(bytes)];
      });
    }
    if (params.has("bigread")) {
      // Large enough to travel by the one-time loopback link, whose bytes the window hands over in
      // memory by a way the page's own scripts can't see.
      await check("big-read", async () => {
        const size = Number(params.get("bigsize"));
        const bytes = await ipc.invoke("vn_read", { path: params.get("bigread"), offset: 0, len: size });
        const view = bytes instanceof ArrayBuffer ? new Uint8Array(bytes) : new Uint8Array(0);
        const whole = view.length === size && view.every((b, i) => b === i % 251);
        const hidden = !("__vnTakeRaw" in window);
        return [whole && hidden, { type: Object.prototype.toString.call(bytes), length: view.length, hidden }];
      });
      await check("big-read-while-leaving", async () => {
        // A link to another host is followed just before the window hands the bytes over (the
        // window refuses it within milliseconds, so at a few spacings); this page stays, so the
        // bytes are still this page's.
        const size = Number(params.get("bigsize"));
        const text = Response.prototype.text;
        const lengths = [];
        try {
          for (const wait of [0, 5, 10, 20, 30]) {
            Response.prototype.text = function () {
              const link = (this.headers.get("Content-Type") || "").startsWith("application/x-vn-raw-link");
              return text.call(this).then(async (body) => {
                if (link) {
                  document.getElementById("away").click();
                  await sleep(wait);
                }
                return body;
              });
            };
            const bytes = await ipc.invoke("vn_read", { path: params.get("bigread"), offset: 0, len: size })
              .catch((e) => String(e));
            lengths.push(bytes instanceof ArrayBuffer ? bytes.byteLength : bytes);
            // Spaced out: each refused navigation ends before the next read, or this check's report.
            await sleep(300);
          }
        } finally {
          Response.prototype.text = text;
        }
        return [lengths.every((length) => length === size), lengths];
      });
    }
    if (params.has("preview")) {
      // A preview deployment's frame reads megabytes, which come by way of the media server.
      await check("preview-read", () => new Promise((done) => {
        window.addEventListener("message", (e) => {
          if (e.data && e.data.preview)
            done([e.data.preview.whole === true, e.data.preview]);
        });
        const frame = document.createElement("iframe");
        frame.src = "https://" + params.get("preview") + "/preview.html?read=" + encodeURIComponent(params.get("bigread")) +
          "&size=" + params.get("bigsize");
        document.body.appendChild(frame);
      }));
    }
    if (params.has("media")) {
      await check("media-range", async () => {
        const url = await ipc.invoke("vn_media_url", { path: params.get("media") });
        const r = await fetch(url, { headers: { Range: "bytes=2-5" } });
        const range = r.headers.get("Content-Range");
        const body = hex(await r.arrayBuffer());
        return [r.status === 206 && range === "bytes 2-5/" + params.get("size") && body === params.get("hex"),
                { status: r.status, range, body }];
      });
    }
    if (params.has("video")) {
      await check("video-play", async () => {
        const video = document.createElement("video");
        video.muted = true;
        video.src = await ipc.invoke("vn_media_url", { path: params.get("video") });
        document.body.appendChild(video);
        const state = () => ({ time: video.currentTime, ready: video.readyState, error: video.error && video.error.code });
        return new Promise((done) => {
          const timer = setTimeout(() => done([false, state()]), 20000);
          video.addEventListener("timeupdate", () => {
            if (video.currentTime > 0.3) {
              clearTimeout(timer);
              done([video.videoWidth === 160, { ...state(), width: video.videoWidth }]);
            }
          });
          video.addEventListener("error", () => { clearTimeout(timer); done([false, state()]); });
          video.play().catch((e) => { clearTimeout(timer); done([false, String(e)]); });
        });
      });
    }
    if (params.has("stat")) {
      await check("stat", async () => {
        const entries = await ipc.invoke("vn_stat", { paths: [params.get("stat")] });
        return [Array.isArray(entries) && entries.length === 1, entries];
      });
    }
    await check("event", () => new Promise((done) => {
      const stop = ipc.listen("vn-download", (payload) => {
        if (payload.phase !== "started")
          return;
        stop();
        done([payload.name === "report.pdf" || /^report( \d+)?\.pdf$/.test(payload.name), payload]);
      });
      const link = document.createElement("a");
      link.href = "/download/report.pdf";
      link.download = "report.pdf";
      document.body.appendChild(link);
      link.click();
    }));
    if (params.has("longname")) {
      // Names longer than a file system takes, from this page and from a frame of another origin: each
      // download ends, and the bridge still answers afterwards.
      await check("long-name", () => new Promise((done) => {
        const ended = [];
        const stop = ipc.listen("vn-download", (payload) => {
          ended.push(payload);
          if (ended.filter((p) => p.phase === "finished").length < 2)
            return;
          stop();
          done([true, ended]);
        });
        const link = document.createElement("a");
        link.href = "/download/" + encodeURIComponent("\u00e9".repeat(150) + ".pdf");
        link.download = "";
        document.body.appendChild(link);
        link.click();
        const frame = document.createElement("iframe");
        frame.src = "https://localhost:" + location.port + "/download/" + "f".repeat(296) + ".pdf";
        document.body.appendChild(frame);
      }));
      await check("after-long-name", async () => {
        const v = await ipc.invoke("vn_version", {});
        return [v === "0.3.5", v];
      });
    }
    if (params.has("latin1")) {
      // In a locale whose character set isn't UTF-8, the system's words still reach the page, as UTF-8.
      await check("latin1", async () => {
        const failure = await ipc.invoke("vn_stat", { paths: ["/nowhere/x"] }).then(() => "answered", String);
        return [failure === "/nowhere/x: Arquivo ou diret\u00f3rio inexistente (os error 2)", failure];
      });
    }
    if (params.has("deepdir")) {
      // A download folder so deep that no name below it can be looked at: the download fails.
      await ipc.invoke("vn_store_set", { key: "downloadDir", value: params.get("deepdir") });
      await check("unsearchable-folder", () => new Promise((done) => {
        const seen = [];
        const stop = ipc.listen("vn-download", (payload) => {
          seen.push(payload);
          if (payload.phase !== "finished")
            return;
          stop();
          done([seen.length === 1 && !payload.ok, seen]);
        });
        const link = document.createElement("a");
        link.href = "/download/report.pdf";
        link.download = "report.pdf";
        document.body.appendChild(link);
        link.click();
      }));
    }
    // The harness takes its screenshot of the splash and the ground colour now.
    await report("holding", true, "splash shown for a screenshot");
    await sleep(1500);
    await check("splash", async () => {
      const shown = splashAtStart && !!document.getElementById("vn-splash");
      window.__vnDeskReady();
      const fading = document.getElementById("vn-splash").classList.contains("off");
      await sleep(450);
      const gone = !document.getElementById("vn-splash") && !document.getElementById("vn-splash-css") &&
        !document.getElementById("vn-ground");
      return [shown && fading && gone, { shown, fading, gone }];
    });
    if (params.has("busy")) {
      await check("busy", async () => [await ipc.invoke("vn_busy", { on: true, title: "Sending" }) === null, "reported"]);
    }
    await check("hidden-channel", () => {
      // The bridge took the module's functions off the window before this script ran.
      const seen = ["__vnCall", "__vnTakeRaw"].filter((name) => name in window);
      return [seen.length === 0, seen];
    });
    await check("call-order", async () => {
      // A large call goes by the scheme, the small one after it by the faster channel: the later
      // value must be the one that stays. (After the splash check: this one takes a while.)
      const large = ipc.invoke("vn_store_set", { key: "order", value: "x".repeat(16000000) });
      const small = ipc.invoke("vn_store_set", { key: "order", value: "later" });
      await Promise.all([large, small]);
      const back = await ipc.invoke("vn_store_get", { key: "order" });
      await ipc.invoke("vn_store_set", { key: "order", value: null });
      return [back === "later", String(back).slice(0, 20)];
    });
    await report("done", true, "first page");
    if (params.has("away"))
      await tryToLeave(params.get("away"));
    if (params.has("navigate")) {
      document.getElementById("away").click();
      await sleep(1000);
      await report("stayed", location.pathname === "/app", location.href);
      document.getElementById("onsite").click();
    }
  }

  // Every way a page takes the top frame elsewhere; none may send a request from the window.
  async function tryToLeave(port) {
    const other = "https://localhost:" + port;
    await check("frame-elsewhere", () => new Promise((done) => {
      const frame = document.createElement("iframe");
      frame.addEventListener("load", () => done([true, frame.src]));
      // A window that lets no request off the site go (its web module is not there) never loads it.
      setTimeout(() => done([false, "the frame did not load"]), 5000);
      frame.src = other + "/framed";
      document.body.appendChild(frame);
    }));
    const link = document.createElement("a");
    link.href = other + "/link?token=once#there";
    document.body.appendChild(link);
    link.click();
    await sleep(800);
    const form = document.createElement("form");
    form.method = "post";
    form.action = other + "/form";
    const field = document.createElement("input");
    field.name = "secret";
    field.value = "posted";
    form.appendChild(field);
    document.body.appendChild(form);
    form.submit();
    await sleep(800);
    location.assign(other + "/assigned");
    await sleep(800);
    location.assign("/redirect?to=" + encodeURIComponent(other + "/redirected"));
    await sleep(1500);
    await report("left", location.pathname === "/app", location.href);
  }

  async function secondPage() {
    await check("second-load", async () => {
      const splash = !!document.getElementById("vn-splash");
      const ground = !!document.getElementById("vn-ground");
      return [!splash && ground, { splash, ground }];
    });
    window.__vnDeskReady();
    await report("done", true, "second page");
  }

  if (!ipc) {
    report("bridge", false, "window.__VN_IPC is missing");
    return;
  }
  if (location.pathname === "/app/second")
    secondPage();
  else if (location.pathname.startsWith("/t/"))
    linkPage();
  else
    firstPage();
})();
