// The driver never outlives the test that started it, and its home stays the test's own whatever
// the folder is called.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { createServer } from "node:net";
import { createInterface } from "node:readline";
import { headless } from "../headless.js";
import { driverExe, sdk, sleep, tempFolder } from "./support.mjs";

const alive = (pid) => {
  try {
    process.kill(pid, 0);
    return !readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].startsWith("Z");
  } catch {
    return false;
  }
};

// A test process that starts a driver, leaves a download waiting on a storage host that never
// answers, prints the driver's pid and then ends as `how` says.
const script = (home, stalled, how) => `
import { headless } from ${JSON.stringify(join(sdk, "headless.js"))};
const vn = await headless({ exe: ${JSON.stringify(driverExe)}, home: ${JSON.stringify(home)} });
vn.invoke("vn_get", { key: "k", url: ${JSON.stringify(stalled)}, rel: "a.bin", size: 10 }).catch(() => {});
await new Promise((done) => setTimeout(done, 500));
console.log(vn.pid);
${how}
`;

test("a driver ends within two seconds of the test process, however it ends", async (t) => {
  const folder = tempFolder(t);
  // A storage host that takes connections and never answers.
  const held = [];
  const host = createServer((socket) => held.push(socket));
  await new Promise((done) => host.listen(0, "127.0.0.1", done));
  t.after(() => {
    held.forEach((socket) => socket.destroy());
    host.close();
  });
  const stalled = `http://127.0.0.1:${host.address().port}/clip.mxf`;
  const endings = {
    exit: "process.exit(0);",
    throw: "throw new Error('a failing test');",
    kill: "process.kill(process.pid, 'SIGKILL');",
  };
  for (const [name, how] of Object.entries(endings)) {
    const child = spawn(process.execPath, ["--input-type=module", "-e", script(join(folder, name), stalled, how)],
                        { stdio: ["ignore", "pipe", "ignore"] });
    const [line] = await createInterface({ input: child.stdout })[Symbol.asyncIterator]().next()
      .then(({ value }) => [value]);
    const pid = Number(line);
    assert.ok(pid > 0, `${name}: no driver pid`);
    await new Promise((done) => child.once("exit", done));
    const deadline = Date.now() + 2000;
    while (alive(pid) && Date.now() < deadline)
      await sleep(50);
    assert.equal(alive(pid), false, `${name}: the driver ${pid} still runs`);
  }
});

test("a home whose name holds quotes, backslashes and dollars keeps the downloads inside it", async (t) => {
  const folder = tempFolder(t);
  const home = join(folder, 'my "test" \\ $HOME `x`');
  mkdirSync(home);
  const vn = await headless({ exe: driverExe, home });
  t.after(() => vn.close());
  const root = await vn.invoke("vn_download_root");
  assert.equal(root, join(home, "Downloads"));
  assert.ok(existsSync(root));
});
