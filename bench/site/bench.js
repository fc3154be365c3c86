// The shell benchmarks inside the real web view. Each result goes to the bench site's /report.
(function () {
  "use strict";
  const params = new URLSearchParams(location.search);
  const out = document.getElementById("out");
  const report = (name, detail) => {
    out.textContent += name + " " + JSON.stringify(detail) + "\n";
    return fetch("/report", { method: "POST", body: JSON.stringify({ page: location.pathname, name, detail }) });
  };
  const quantile = (sorted, q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];

  window.addEventListener("load", () => {
    const loaded = Date.now();
    if (window.__vnDeskReady) window.__vnDeskReady();
    // performance.timeOrigin is when this page's navigation began, in the same clock as Date.now().
    report("load", { at: loaded, navigation_start: performance.timeOrigin });
    if (params.get("mode") === "bridge") setTimeout(bridge, 300);
  });

  async function bridge() {
    const ipc = window.__VN_IPC;
    // The page's clock is coarse, so calls are timed in batches.
    const batch = 50, total = 10000;
    for (let i = 0; i < 500; ++i) await ipc.invoke("vn_version", {});
    const perCall = [];
    for (let done = 0; done < total; done += batch) {
      const start = performance.now();
      for (let i = 0; i < batch; ++i) await ipc.invoke("vn_version", {});
      perCall.push((performance.now() - start) / batch);
    }
    perCall.sort((a, b) => a - b);
    await report("round-trip", { calls: total, batch, p50_ms: quantile(perCall, 0.5), p99_ms: quantile(perCall, 0.99) });

    const size = 64 * 1024 * 1024;
    const rate = (bytes, ms) => bytes / 1e6 / (ms / 1000);
    const plain = [];
    for (let i = 0; i < 3; ++i) {
      const start = performance.now();
      const body = await (await fetch("/bytes/" + size, { cache: "no-store" })).arrayBuffer();
      plain.push(rate(body.byteLength, performance.now() - start));
    }
    const readRates = [];
    let readError = null;
    for (let i = 0; i < 3 && !readError; ++i) {
      try {
        const start = performance.now();
        const body = await ipc.invoke("vn_read", { path: params.get("file"), offset: 0, len: size });
        if (!(body instanceof ArrayBuffer) || body.byteLength !== size) throw "wrong answer";
        readRates.push(rate(size, performance.now() - start));
      } catch (e) {
        readError = String(e);
      }
    }
    const median = (list) => list.slice().sort((a, b) => a - b)[Math.floor(list.length / 2)];
    await report("read", { fetch_mb_s: median(plain), vn_read_mb_s: readError ? null : median(readRates), error: readError });
    await report("done", {});
  }
})();
