// The loopback storage server as a site developer runs it: what a PUT sent comes back from a GET, its
// ETag is the body's MD5 whether bodies are kept or discarded, and big bodies don't stay in memory.
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { createHash, randomBytes } from "node:crypto";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { test } from "node:test";
import { storageExe, tempFolder } from "./support.mjs";

function server(t, args) {
  const child = spawn(storageExe, args, { stdio: ["pipe", "pipe", "inherit"] });
  t.after(() => child.stdin.end());
  return new Promise((started) => createInterface({ input: child.stdout }).once("line", (line) => {
    const port = Number(line.split(" ")[1]);
    started({ pid: child.pid, url: (target) => `http://127.0.0.1:${port}${target}` });
  }));
}

const md5 = (bytes) => createHash("md5").update(bytes).digest("hex");
const peakKiB = (pid) => Number(/VmHWM:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, "utf8"))[1]);

test("a PUT is stored under the root and served back; its ETag is its MD5", async (t) => {
  const folder = tempFolder(t);
  const storage = await server(t, ["--root", folder]);
  const body = randomBytes(300 * 1024 + 7);
  const put = await fetch(storage.url("/clips/A001.mxf?piece=1"), { method: "PUT", body });
  assert.equal(put.status, 200);
  assert.equal(put.headers.get("etag"), `"${md5(body)}"`);
  const got = await fetch(storage.url("/clips/A001.mxf"), { headers: { Range: "bytes=5-9" } });
  assert.equal(got.status, 206);
  assert.deepEqual(Buffer.from(await got.arrayBuffer()), body.subarray(5, 10));

  // A refused PUT and one cut short leave what was stored before.
  assert.equal((await fetch(storage.url("/clips/A001.mxf?status=503"), { method: "PUT", body: "x" })).status, 503);
  await fetch(storage.url("/clips/A001.mxf?fault=close-after:10"), { method: "PUT", body: randomBytes(1000) })
    .catch(() => {});
  assert.deepEqual(readFileSync(join(folder, "clips", "A001.mxf")), body);
});

test("memory stays flat whether bodies are stored or discarded, and the ETag is the MD5 in both", async (t) => {
  const piece = randomBytes(16 * 1024 * 1024);
  for (const discard of [false, true]) {
    const folder = tempFolder(t);
    const storage = await server(t, ["--root", folder, ...(discard ? ["--discard"] : [])]);
    const before = peakKiB(storage.pid);
    for (let n = 0; n < 8; n++) {
      const put = await fetch(storage.url(`/big-${n}`), { method: "PUT", body: piece });
      assert.equal(put.headers.get("etag"), `"${md5(piece)}"`);
    }
    assert.equal(existsSync(join(folder, "big-7")), !discard);
    const grown = peakKiB(storage.pid) - before;
    assert.ok(grown < 16 * 1024, `the server grew by ${grown} KiB for 128 MiB of bodies (discard: ${discard})`);
  }
});

test("--help lists the fault markers", () => {
  const help = spawnSync(storageExe, ["--help"], { encoding: "utf8" });
  assert.equal(help.status, 0);
  for (const marker of ["status=N", "etag=V", "fault=drop", "fault=stall", "fault=close-after:N", "fault=slow:MS",
                        "fault=wrong-range", "fault=ignore-range", "fault=close-if-reused"])
    assert.ok(help.stdout.includes(marker), marker);
});
