// Every command the driver can run, with real files, projects, the loopback storage server and a Save
// dialog answer: each answer and each event payload must be of its declared type.
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { headless } from "../headless.js";
import { driverExe, sdk, storageServer, tempFolder, typeErrors } from "./support.mjs";

const declared = readFileSync(join(sdk, "varnello-desktop.d.ts"), "utf8");
const commandNames = [...declared.matchAll(/^  (vn_\w+): \{$/gm)].map((m) => m[1]);
const eventNames = [...declared.matchAll(/^  "(vn-[\w-]+)": /gm)].map((m) => m[1]);
const answerTypes = new Map([...declared.matchAll(/^  (vn_\w+): \{\n(?:    .*\n)*?    answer: (.*);$/gm)].map((m) => [m[1], m[2]]));

test("answers and event payloads match their declared types", async (t) => {
  const folder = tempFolder(t);
  const files = join(folder, "files");
  mkdirSync(join(files, "card", "CLIP"), { recursive: true });
  const clip = join(files, "card", "CLIP", "A001.mxf");
  const content = Buffer.alloc(3 * 1024 * 1024, 7);
  writeFileSync(clip, content);
  writeFileSync(join(files, "card", "notes.txt"), "take 2\n");
  const storage = await storageServer(t, files);

  const driver = await headless({ exe: driverExe, home: join(folder, "home"), locateRoots: [files],
                                  updateOrigin: storage.url("/no-manifest-here") });
  t.after(() => driver.close());

  const payloads = [];
  for (const event of eventNames)
    driver.listen(event, (payload) => payloads.push({ event, payload }));

  const answers = [];
  const failures = [];
  const call = async (cmd, args) => {
    try {
      const answer = await driver.invoke(cmd, args);
      answers.push({ cmd, answer });
      return answer;
    } catch (error) {
      failures.push({ cmd, error });
      return undefined;
    }
  };

  const project = { id: "p1", saved: 1765800000000, clips: [{ path: clip, name: "A001.mxf", size: content.length }] };
  const storedChecks = [
    ["vn_version"], ["vn_about"], ["vn_awake", { on: true }], ["vn_awake", { on: false }],
    ["vn_busy", { on: false, title: "" }], ["vn_download_root"], ["vn_exists", { paths: [clip, join(files, "gone")] }],
    ["vn_media_base"], ["vn_media_url", { path: clip }], ["vn_menu_state", { state: { autoplay: true } }],
    ["vn_mxf_default"], ["vn_mxf_claim", { answer: "later" }], ["vn_open", { url: "https://varnello.app/help" }],
    ["vn_store_set", { key: "downloadDir", value: null }], ["vn_store_set", { key: "page", value: { b: [1, "x"], a: null } }],
    ["vn_store_get", { key: "page" }], ["vn_store_get", { key: "absent" }],
    ["vn_project_set", { id: "p1", value: project }], ["vn_project_get", { id: "p1" }], ["vn_project_get", { id: "none" }],
    ["vn_project_list"], ["vn_stat", { paths: [join(files, "card")] }], ["vn_stat", { paths: [clip], depth: null }],
    ["vn_read", { path: clip, offset: 5, len: 10 }], ["vn_still", { path: "" }], ["vn_reveal", { path: clip }],
    ["vn_preview_make", { path: "", key: "p" }], ["vn_preview_stop", { key: "p" }],
    ["vn_preview_drop", { path: join(files, "card", "notes.txt") }], ["vn_proxy_find", { project: "" }],
    ["vn_proxy_find", { project: "p1" }], ["vn_proxy_stop", { project: "p1", n: 0 }],
    ["vn_transcribe_local", { path: "" }], ["vn_transcribe_stop", { path: "" }], ["vn_take_opened"],
    ["vn_update_state"], ["vn_update_later", { on: false }], ["vn_abort", { key: "nothing runs" }],
    ["vn_put", { key: "up", path: clip, offset: 1024, len: 1024 * 1024, url: storage.url("/up/A001?part=1"),
                 headers: { "x-amz-meta-clip": "A001" }, premd5: true }],
    ["vn_put", { key: "up", path: clip, offset: 0, len: 10, url: storage.url("/up/A001?status=403&errbody=30"), headers: {} }],
    // Slow enough that progress is reported on the way.
    ["vn_get", { key: "down", url: storage.url("/card/CLIP/A001.mxf?fault=slow:40"), rel: "back/A001.mxf",
                 size: content.length, conns: 2 }],
    ["vn_show", { rel: "back/A001.mxf" }],
    ["vn_get_drop", { key: "down", rel: "back/A001.mxf" }],
    ["vn_locate", { wants: [{ path: "/old/card/A001.mxf", name: "a001.MXF", size: content.length }, ["/x", "nope", 1]] }],
    ["vn_save", { name: "" }],
    ["vn_project_delete", { id: "p1" }],
  ];
  for (const [cmd, args] of storedChecks)
    await call(cmd, args);

  // A Save dialog answered with a path, and one cancelled.
  const saved = call("vn_save", { name: "notes.txt", text: "five!" });
  (await driver.nextSaveDialog()).choose(join(folder, "saved.txt"));
  await saved;
  const cancelled = call("vn_save", { name: "notes.txt", text: "five!" });
  (await driver.nextSaveDialog()).cancel();
  await cancelled;

  // What the tray reports: About, and Quit while the page reports busy work.
  const about = new Promise((done) => driver.listen("vn-about", done));
  driver.pickTray("about");
  await about;
  await call("vn_busy", { on: true, title: "Sending" });
  const quit = new Promise((done) => driver.listen("vn-quit-asked", done));
  driver.pickTray("quit");
  await quit;
  await call("vn_busy", { on: false, title: "" });

  const checked = new Promise((done) => driver.listen("vn-update-checked", done));
  await call("vn_update_check");
  await checked;

  // The commands that need the media engine refuse.
  for (const [cmd, args] of [["vn_peaks", { path: clip }], ["vn_play_open", { path: clip }],
                             ["vn_proxy_make", { project: "p1", n: 0 }], ["vn_sound", { path: clip }],
                             ["vn_transcribe_model"], ["vn_default_for_camera_files"]])
    await call(cmd, args);

  const ran = new Set([...answers, ...failures].map((entry) => entry.cmd));
  assert.deepEqual(commandNames.filter((name) => !ran.has(name)), [], "commands not run");
  const reference = readFileSync(join(sdk, "COMMANDS.md"), "utf8");
  for (const { cmd, error } of failures) {
    const text = error.message;
    assert.equal(error.name, "DesktopError", `${cmd} failed with ${error}`);
    assert.equal(answerTypes.get(cmd), "never", `${cmd} failed: ${text}`);
    const section = reference.split(`\n### ${cmd}\n`)[1].split("\n### ")[0];
    assert.ok(section.includes(`\`${error.code}\`: ${JSON.stringify(text)}`),
              `${cmd}'s failure "${text}" (${error.code}) is not in its reference`);
  }
  for (const { cmd, answer } of answers)
    assert.notEqual(answerTypes.get(cmd), "never", `${cmd} answered though it is declared never to`);

  const bytes = answers.filter(({ cmd }) => answerTypes.get(cmd) === "ArrayBuffer");
  for (const { cmd, answer } of bytes)
    assert.ok(answer instanceof ArrayBuffer, `${cmd} answered ${answer}`);

  const seen = new Set(payloads.map((p) => p.event));
  for (const event of ["vn-about", "vn-locate", "vn-progress", "vn-quit-asked", "vn-update-checked"])
    assert.ok(seen.has(event), `no ${event} event`);

  const values = [
    ...answers.filter(({ cmd }) => answerTypes.get(cmd) !== "ArrayBuffer")
      .map(({ cmd, answer }, i) => ({ name: `${cmd}_${i}`, type: `AnswerOf<"${cmd}">`, value: answer })),
    ...payloads.map(({ event, payload }, i) =>
      ({ name: `${event.replaceAll("-", "_")}_${i}`, type: `PayloadOf<"${event}">`, value: payload })),
  ];
  assert.equal(typeErrors(folder, values), "");
});
