// What the kit's tests share: where the built executables are, the loopback storage server, a
// throw-away folder, and checking values against the kit's declared types with the TypeScript compiler.
import { spawn, spawnSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

export const sdk = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const build = resolve(sdk, "..", "build", "debug");
export const driverExe = process.env.VARNELLO_HEADLESS ?? join(build, "src", "app", "varnello-headless");
export const storageExe = process.env.VARNELLO_STORAGE_SERVER ?? join(build, "tests", "storage-server");

export function tempFolder(t) {
  const folder = mkdtempSync(join(tmpdir(), "varnello-sdk-"));
  t.after(() => rmSync(folder, { recursive: true, force: true }));
  return folder;
}

// The storage server the native tests use, as its own process: PUT answers the body's MD5 as ETag,
// GET serves files under `root` and /gen/N, with byte ranges; query markers choose faults.
export function storageServer(t, root) {
  const child = spawn(storageExe, ["--root", root], { stdio: ["pipe", "pipe", "inherit"] });
  t.after(() => child.stdin.end());
  return new Promise((started, failed) => {
    child.once("error", (e) => failed(new Error(`storage-server did not start (${storageExe}): ${e.message}`)));
    child.once("exit", (code) => failed(new Error(`storage-server ended with ${code}`)));
    createInterface({ input: child.stdout }).once("line", (line) => {
      const port = Number(line.split(" ")[1]);
      started({ port, url: (target) => `http://127.0.0.1:${port}${target}` });
    });
  });
}

// Checks values against declared types: each value becomes `const name: TYPE = <its JSON>;` in a file
// the compiler checks, so a member too many, too few or of another type is an error naming `name`.
export function typeErrors(folder, declarations) {
  const lines = [`import type { AnswerOf, PayloadOf } from ${JSON.stringify(join(sdk, "index.js"))};`];
  for (const { name, type, value } of declarations)
    lines.push(`export const ${name}: ${type} = ${JSON.stringify(value)};`);
  writeFileSync(join(folder, "values.ts"), lines.join("\n") + "\n");
  const config = JSON.parse(readFileSync(join(sdk, "tsconfig.json"), "utf8"));
  config.files = ["values.ts"];
  writeFileSync(join(folder, "tsconfig.json"), JSON.stringify(config));
  const tsc = join(sdk, "node_modules", "typescript", "bin", "tsc");
  const run = spawnSync(process.execPath, [tsc, "-p", join(folder, "tsconfig.json")], { encoding: "utf8" });
  if (run.error || (run.status !== 0 && !run.stdout.includes("error TS")))
    throw new Error(`the TypeScript compiler did not run (run scripts/setup-sdk): ${run.error ?? run.stderr}`);
  // Name the value each error is about: line 1 is the import.
  return run.stdout.trim().replace(/values\.ts\((\d+),\d+\)/g, (_, line) => declarations[line - 2]?.name ?? line);
}

export const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
