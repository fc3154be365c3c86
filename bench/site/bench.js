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

  // The smallest step of the page's clock, in ms.
  function clockStep() {
    let step = Infinity;
    for (let i = 0; i < 50; ++i) {
      const from = performance.now();
      let to = from;
      while (to === from) to = performance.now();
      step = Math.min(step, to - from);
    }
    return step;
  }

  // p50 and p99 per call of `call`, over `total` sequential calls in rounds of `round`, each round
  // after one of `other` so that neither path has the quieter moments. Calls are timed one by one
  // when the clock is fine enough, else in batches.
  async function roundTrips(paths, total, round) {
    const batch = clockStep() <= 0.01 ? 1 : 20;
    const perCall = paths.map(() => []);
    for (let done = 0; done < total; done += round) {
      for (let p = 0; p < paths.length; ++p) {
        for (let n = 0; n < round; n += batch) {
          const start = performance.now();
          for (let i = 0; i < batch; ++i) await paths[p]();
          perCall[p].push((performance.now() - start) / batch);
        }
      }
    }
    return perCall.map((list) => {
      list.sort((a, b) => a - b);
      const mean = list.reduce((sum, ms) => sum + ms, 0) / list.length;
      return { calls: total, batch, p50_ms: quantile(list, 0.5), p99_ms: quantile(list, 0.99), mean_ms: mean };
    });
  }

  async function bridge() {
    const ipc = window.__VN_IPC;
    // The bridge as it was before calls went through the window's channel: a POST to the custom scheme,
    // which stays for byte answers.
    const scheme = () => fetch("vn-ipc://call/vn_version", { method: "POST", body: "{}", cache: "no-store" })
      .then((r) => r.json());
    const paths = [() => ipc.invoke("vn_version", {}), scheme];
    for (let i = 0; i < 300; ++i) for (const path of paths) await path();
    const [channel, old] = await roundTrips(paths, 2000, 250);
    await report("round-trip", { channel, scheme: old });

    const size = 64 * 1024 * 1024;
    const rate = (bytes, ms) => bytes / 1e6 / (ms / 1000);
    // The two take turns, each going first every other round, so that the machine's drift over the
    // run falls on both alike.
    const plain = [];
    const readRates = [];
    let readError = null;
    const fetchOnce = async () => {
      const start = performance.now();
      const body = await (await fetch("/bytes/" + size, { cache: "no-store" })).arrayBuffer();
      plain.push(rate(body.byteLength, performance.now() - start));
    };
    const readOnce = async () => {
      try {
        const start = performance.now();
        const body = await ipc.invoke("vn_read", { path: params.get("file"), offset: 0, len: size });
        if (!(body instanceof ArrayBuffer) || body.byteLength !== size) throw "wrong answer";
        readRates.push(rate(size, performance.now() - start));
      } catch (e) {
        readError = String(e);
      }
    };
    for (let i = 0; i < 5 && !readError; ++i) {
      for (const step of i % 2 ? [readOnce, fetchOnce] : [fetchOnce, readOnce]) await step();
    }
    const median = (list) => list.slice().sort((a, b) => a - b)[Math.floor(list.length / 2)];
    await report("read", { fetch_mb_s: median(plain), vn_read_mb_s: readError ? null : median(readRates), error: readError });
    await report("done", {});
  }
})();
