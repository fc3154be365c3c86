// Failures as the page meets them: an Error with the text and a stable code from the command table,
// and a signal that stops a transfer.
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { headless } from "../headless.js";
import { codeOf } from "../errors.js";
import { driverExe, storageServer, tempFolder } from "./support.mjs";

test("each failure rejects with its text and the code the table gives it", async (t) => {
  const folder = tempFolder(t);
  const clip = join(folder, "A001.mxf");
  writeFileSync(clip, Buffer.alloc(64 * 1024, 3));
  const storage = await storageServer(t, folder);
  const vn = await headless({ exe: driverExe, home: join(folder, "home") });
  t.after(() => vn.close());
  const get = (url, rel) => ["vn_get", { key: rel, url, rel, size: 64 * 1024, conns: 1 }];
  const cases = [
    [get(storage.url("/A001.mxf?status=403"), "a"), "link_ran_out", "the link ran out"],
    [get(storage.url("/A001.mxf?fault=ignore-range"), "b"), "no_ranges", "no ranges"],
    [get("file:///etc/passwd", "c"), "not_http", "only http and https links can be used"],
    [["vn_get", { key: "d", url: storage.url("/A001.mxf"), rel: "d", size: 5 }], "wrong_size",
     "storage has 65536 bytes for this file, not 5"],
    [["vn_read", { path: clip, offset: 0, len: 1e9 }], "out_of_range", "a read is at most 67108864 bytes"],
    [["vn_read", { path: join(folder, "gone"), offset: 0, len: 1 }], "disk_error", /^couldn't open .*gone: /],
    [["vn_media_url", { path: join(folder, "gone") }], "not_found", "that file isn't there"],
    [["vn_project_set", { id: "p", value: [1] }], "not_an_object", "a project is an object"],
    [["vn_store_get", { key: 5 }], "invalid_args", /^invalid args `key` for command `vn_store_get`/],
    [["vn_open", { url: "http://example.com/" }], "not_allowed", "only https links open outside"],
  ];
  for (const [[command, args], code, text] of cases) {
    const failed = await vn.invoke(command, args).then(() => null, (error) => error);
    assert.ok(failed instanceof Error, `${command} ${JSON.stringify(args)} answered`);
    assert.equal(failed.code, code, `${command}: ${failed.message}`);
    assert.equal(failed.command, command);
    if (text instanceof RegExp)
      assert.match(failed.message, text);
    else
      assert.equal(failed.message, text);
  }
});

test("the first entry that matches names the code; an unknown text is \"failed\"", () => {
  assert.equal(codeOf("vn_get", "couldn't make room for /d/clip.mov: No space left on device (os error 28)"),
               "disk_error");
  assert.equal(codeOf("vn_get", "the connection dropped: Couldn't connect to server"), "connection_dropped");
  assert.equal(codeOf("vn_get", "storage answered 404"), "storage_answered");
  assert.equal(codeOf("vn_get", "storage answered the wrong range"), "wrong_range");
  assert.equal(codeOf("vn_version", "something new"), "failed");
  assert.equal(codeOf("vn_nothing", "invalid args for command `vn_nothing`"), "invalid_args");
});

test("an aborted signal stops the transfer under the call's key", async (t) => {
  const folder = tempFolder(t);
  const storage = await storageServer(t, folder);
  const vn = await headless({ exe: driverExe, home: join(folder, "home") });
  t.after(() => vn.close());
  const size = 8 * 1024 * 1024;
  const args = { key: "slow", url: storage.url(`/gen/${size}?fault=slow:50`), rel: "slow.bin", size, conns: 1 };

  // At once, before anything came back, and later, part way.
  const early = new AbortController();
  const first = vn.invoke("vn_get", args, { signal: early.signal });
  early.abort();
  await assert.rejects(first, { code: "cancelled", message: "cancelled" });
  const late = new AbortController();
  const second = vn.invoke("vn_get", args, { signal: late.signal });
  setTimeout(() => late.abort(), 300);
  await assert.rejects(second, { code: "cancelled" });
  // A signal aborted before the call sends nothing; one for a command without a transfer key is refused.
  await assert.rejects(vn.invoke("vn_get", args, { signal: AbortSignal.abort() }), { code: "cancelled" });
  await assert.rejects(vn.invoke("vn_version", undefined, { signal: early.signal }), TypeError);
  assert.equal(await vn.invoke("vn_version"), "0.3.5");
});
