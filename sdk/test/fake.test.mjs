// The fake desktop a site's unit tests use: handlers answer, thrown texts fail with their codes, events
// reach listeners, and the site's own desktop() finds it once installed.
import assert from "node:assert/strict";
import { test } from "node:test";
import { fakeDesktop } from "../fake.js";
import { desktop } from "../index.js";
import { downloadWithResume } from "../examples/download-with-resume.js";

test("a fake desktop answers with the test's handlers and fails as the program would", async () => {
  let tries = 0;
  const fake = fakeDesktop({
    vn_version: () => "9.9.9",
    vn_get: async ({ size, key }) => {
      if (++tries === 1)
        throw "the connection dropped: reset by peer";
      fake.emit("vn-progress", { parts: { [key]: size } });
      return { bytes: size, ms: 1, path: "/d/a.mov", pieces: 1 };
    },
    vn_media_url: () => {
      throw new Error("that file isn't there");
    },
  }, { install: true });

  const vn = desktop();
  assert.ok(vn, "desktop() found the installed fake");
  vn.ready();
  assert.equal(fake.readyCalls, 1);
  assert.equal(await vn.invoke("vn_version"), "9.9.9");
  const progress = [];
  const got = await downloadWithResume(vn, { key: "k", url: "https://s/a", rel: "a.mov", size: 10,
                                             onProgress: (part) => progress.push(part) });
  assert.equal(got.path, "/d/a.mov");
  assert.deepEqual(progress, [1]);
  assert.equal(tries, 2, "the example tried again after the dropped connection");
  await assert.rejects(vn.invoke("vn_media_url", { path: "/x" }),
                       { name: "DesktopError", code: "not_found", message: "that file isn't there" });
  await assert.rejects(vn.invoke("vn_exists", { paths: [] }), { code: "failed", message: /no handler for vn_exists/ });
  assert.deepEqual(fake.calls.map((c) => c.command),
                   ["vn_version", "vn_get", "vn_get", "vn_media_url", "vn_exists"]);
  delete globalThis.window.__VN_IPC;
});
