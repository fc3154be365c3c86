// The README's three examples, end to end against the real native side and the loopback storage server.
import assert from "node:assert/strict";
import { createHash, randomBytes } from "node:crypto";
import { readFileSync, writeFileSync } from "node:fs";
import { request } from "node:https";
import { join } from "node:path";
import { test } from "node:test";
import { headless } from "../headless.js";
import { downloadWithResume } from "../examples/download-with-resume.js";
import { playLocalClip } from "../examples/play-local-clip.js";
import { uploadInPieces } from "../examples/upload-in-pieces.js";
import { driverExe, sdk, storageServer, tempFolder } from "./support.mjs";

const MiB = 1024 * 1024;

test("the README shows the examples as they are", () => {
  const readme = readFileSync(join(sdk, "README.md"), "utf8");
  for (const example of ["upload-in-pieces.js", "download-with-resume.js", "play-local-clip.js"])
    assert.ok(readme.includes(readFileSync(join(sdk, "examples", example), "utf8")), example);
});

test("a piece upload with MD5 resumes after a failure, even after a restart", async (t) => {
  const folder = tempFolder(t);
  const clip = join(folder, "A001.mxf");
  const content = randomBytes(3 * MiB + 5);
  writeFileSync(clip, content);
  const storage = await storageServer(t, folder);
  const home = join(folder, "home");
  const asked = [];
  const upload = (vn, linkFor, done) =>
    uploadInPieces(vn, { key: "up-A001", path: clip, size: content.length, pieceSize: MiB, done, tries: 2,
                         linkFor: (n, attempt) => (asked.push(n), linkFor(n, attempt)) });

  // Piece 1 drops its connection once and is sent again; piece 2 is refused every time.
  let vn = await headless({ exe: driverExe, home });
  const done = {};
  await assert.rejects(upload(vn, (n, attempt) => storage.url(
    n === 1 && attempt === 1 ? "/put?fault=close-after:1000" : n === 2 ? "/put?status=503&errbody=12" : "/put"), done),
    (error) => error.message.startsWith("storage answered 503: "));
  assert.deepEqual(Object.keys(done), ["0", "1"]);
  await vn.close();

  vn = await headless({ exe: driverExe, home });
  t.after(() => vn.close());
  asked.length = 0;
  await upload(vn, () => storage.url("/put"), done);
  assert.deepEqual(asked, [2, 3], "only the missing pieces were sent");
  for (let n = 0; n < 4; n++) {
    const md5 = createHash("md5").update(content.subarray(n * MiB, (n + 1) * MiB)).digest("hex");
    assert.deepEqual(done[n], { etag: `"${md5}"`, md5 }, `piece ${n}`);
  }
});

test("a download reports progress and resumes from what it has on disk", async (t) => {
  const folder = tempFolder(t);
  const content = randomBytes(20 * MiB + 3);
  writeFileSync(join(folder, "A001.mxf"), content);
  const storage = await storageServer(t, folder);
  const vn = await headless({ exe: driverExe, home: join(folder, "home") });
  t.after(() => vn.close());
  // One connection, slowed down, so the pieces (8 MiB here) finish one after another.
  const options = { key: "down-A001", url: storage.url("/A001.mxf?fault=slow:5"), rel: "clips/A001.mxf",
                    size: content.length, conns: 1 };

  const first = [];
  const stopping = new AbortController();
  await assert.rejects(downloadWithResume(vn, { ...options, signal: stopping.signal, onProgress: (part) => {
    first.push(part);
    if (part > 0.5)
      stopping.abort();
  } }), { name: "DesktopError", code: "cancelled", message: "cancelled", command: "vn_get" });

  const second = [];
  const got = await downloadWithResume(vn, { ...options, onProgress: (part) => second.push(part) });
  assert.ok(second[0] >= (8 * MiB) / content.length, `resumed from ${second[0]}, not from the finished pieces`);
  assert.ok(second.every((part, i) => part <= 1 && (i === 0 || part >= second[i - 1])), "progress only grows");
  assert.equal(got.bytes, content.length);
  assert.equal(got.pieces, 3);
  assert.ok(readFileSync(got.path).equals(content), "the downloaded file is the served one");
});

test("a local clip plays through its media URL with byte ranges", async (t) => {
  const folder = tempFolder(t);
  const clip = join(folder, "A001.webm");
  writeFileSync(clip, Buffer.from("0123456789"));
  const vn = await headless({ exe: driverExe, home: join(folder, "home") });
  t.after(() => vn.close());
  let played = false;
  const video = { src: "", play: async () => { played = true; } };
  await playLocalClip(vn, video, clip);
  assert.ok(played);

  // What a <video> asks for. The program's loopback certificate is one of its own, made per run.
  const answer = await new Promise((done, failed) => {
    const asking = request(video.src, { headers: { Range: "bytes=2-5" }, rejectUnauthorized: false }, (r) => {
      const chunks = [];
      r.on("data", (c) => chunks.push(c));
      r.on("end", () => done({ status: r.statusCode, range: r.headers["content-range"], body: Buffer.concat(chunks) }));
    });
    asking.on("error", failed);
    asking.end();
  });
  assert.deepEqual(answer, { status: 206, range: "bytes 2-5/10", body: Buffer.from("2345") });
  // Node's fetch, which trusts no certificate of the run's own, reads the plain form.
  const plain = await fetch(vn.plainMediaUrl(video.src), { headers: { Range: "bytes=2-5" } });
  assert.equal(plain.status, 206);
  assert.equal(Buffer.from(await plain.arrayBuffer()).toString(), "2345");
  await assert.rejects(vn.invoke("vn_media_url", { path: join(folder, "gone.webm") }),
                       { code: "not_found", message: "that file isn't there" });
});

test("the driver fails clearly when it is missing, speaks junk or ends in a call", async (t) => {
  const folder = tempFolder(t);
  await assert.rejects(headless({ exe: join(folder, "no-driver"), home: folder }), /did not start .*no such file/);
  await assert.rejects(headless({ exe: folder, home: folder }), /did not start .*not executable/);
  const junk = join(folder, "junk-driver");
  writeFileSync(junk, "#!/bin/sh\necho '\x00{not json'\nexec sleep 30\n", { mode: 0o755 });
  await assert.rejects(headless({ exe: junk, home: folder }), /not a JSON object/);

  const vn = await headless({ exe: driverExe, home: join(folder, "home") });
  const save = vn.invoke("vn_save", { name: "a.txt", text: "a" });
  await vn.nextSaveDialog();
  process.kill(vn.pid, "SIGKILL");
  await assert.rejects(save, /varnello-headless ended \(signal SIGKILL\) .*vn_save/);
  await assert.rejects(vn.invoke("vn_version"), /varnello-headless ended/);
  assert.deepEqual(await vn.close(), { code: null, signal: "SIGKILL" });
});
