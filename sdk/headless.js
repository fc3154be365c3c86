// Varnello Desktop's native side without a window, for the site's own tests: starts
// varnello-headless and speaks its JSON lines, with the same typed invoke and listen as desktop().

import { spawn } from "node:child_process";
import { mkdirSync, writeFileSync, existsSync } from "node:fs";
import { join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { invokeWith, listenIn } from "./call.js";

// A value inside the double quotes of user-dirs.dirs, which reads a backslash as taking the next
// character as it is.
function quotedDir(path) {
  return `"${path.replace(/["\\$`]/g, (c) => "\\" + c)}"`;
}

// The driver's folders, all under `home`, so a test never touches the user's own.
function isolatedEnv(home, extra) {
  const config = join(home, ".config");
  const downloads = join(home, "Downloads");
  mkdirSync(config, { recursive: true });
  mkdirSync(downloads, { recursive: true });
  const dirs = join(config, "user-dirs.dirs");
  if (!existsSync(dirs))
    writeFileSync(dirs, `XDG_DOWNLOAD_DIR=${quotedDir(downloads)}\n`);
  return {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: join(home, ".local", "share"),
    XDG_CONFIG_HOME: config,
    XDG_CACHE_HOME: join(home, ".cache"),
    XDG_STATE_HOME: join(home, ".local", "state"),
    ...extra,
  };
}

function driverArgs(options) {
  const args = [];
  if (options.locateRoots?.length)
    args.push("--locate-roots", options.locateRoots.join(":"));
  if (options.updateOrigin)
    args.push("--update-origin", options.updateOrigin);
  if (options.updateKey)
    args.push("--update-key", options.updateKey);
  if (options.installPath)
    args.push("--install-path", options.installPath);
  return args;
}

function bytesOf(base64) {
  const buffer = Buffer.from(base64, "base64");
  return buffer.buffer.slice(buffer.byteOffset, buffer.byteOffset + buffer.byteLength);
}

export function headless(options) {
  if (!options || typeof options.exe !== "string" || typeof options.home !== "string")
    return Promise.reject(new Error("headless() needs { exe, home }"));
  const exe = resolve(options.exe);
  const home = resolve(options.home);
  let child;
  try {
    child = spawn(exe, driverArgs(options), {
      env: isolatedEnv(home, options.env),
      stdio: ["pipe", "pipe", "pipe"],
    });
  } catch (error) {
    return Promise.reject(new Error(`varnello-headless did not start (${exe}): ${error.message}`));
  }

  const pending = new Map(); // id → { resolve, reject, command }
  const listeners = new Map(); // event → Set of handlers
  const hostHandlers = new Set();
  const dialogs = []; // Save dialogs no one has taken yet
  const dialogWaiters = [];
  const hostActions = [];
  let nextId = 1;
  let ended = null; // the Error every later call fails with
  let stderr = "";
  child.stderr.setEncoding("utf8");
  child.stderr.on("data", (text) => { stderr = (stderr + text).slice(-4000); });

  // A handler that throws is the test's failure, not the end of the other handlers or of the reader.
  const deliver = (handler, value) => {
    try {
      handler(value);
    } catch (error) {
      queueMicrotask(() => {
        throw error;
      });
    }
  };

  const send = (message) => child.stdin.write(JSON.stringify(message) + "\n");

  const saveDialog = (action) => ({
    dialog: action.dialog,
    folder: action.folder,
    name: action.name,
    choose: (path) => send({ dialog: action.dialog, path }),
    cancel: () => send({ dialog: action.dialog, cancel: true }),
  });

  const onHost = (action) => {
    hostActions.push(action);
    if (action.host === "save_dialog") {
      const dialog = saveDialog(action);
      const waiter = dialogWaiters.shift();
      if (waiter)
        waiter.resolve(dialog);
      else
        dialogs.push(dialog);
    }
    for (const handler of Array.from(hostHandlers))
      deliver(handler, action);
  };

  const onLine = (line) => {
    if (!line.trim())
      return;
    let message;
    try {
      message = JSON.parse(line);
    } catch {
      message = null;
    }
    if (message === null || typeof message !== "object" || Array.isArray(message)) {
      fail(new Error(`varnello-headless wrote a line that is not a JSON object: ${line.slice(0, 200)}`));
      return child.kill("SIGTERM");
    }
    if ("event" in message) {
      for (const handler of Array.from(listeners.get(message.event) ?? []))
        deliver(handler, message.payload);
    } else if ("host" in message) {
      onHost(message);
    } else if ("id" in message && pending.has(message.id)) {
      const call = pending.get(message.id);
      pending.delete(message.id);
      if ("err" in message)
        call.reject(message.err);
      else if ("bytes" in message)
        call.resolve(bytesOf(message.bytes));
      else
        call.resolve(message.ok);
    }
  };

  function fail(error) {
    if (ended)
      return;
    ended = error;
    for (const [, call] of pending)
      call.reject(new Error(`${error.message} (while ${call.command} waited for its answer)`));
    pending.clear();
    for (const waiter of dialogWaiters.splice(0))
      waiter.reject(error);
  }

  const exited = new Promise((resolveExit) => {
    child.on("close", (code, signal) => {
      const how = signal ? `signal ${signal}` : `status ${code}`;
      const said = stderr.trim() ? `: ${stderr.trim()}` : "";
      fail(new Error(`varnello-headless ended (${how})${said}`));
      resolveExit({ code, signal });
    });
  });

  // A command's own failure rejects with its text, which invokeWith makes a DesktopError.
  const call = (command, args) => {
    if (ended)
      return Promise.reject(ended);
    const id = nextId++;
    let line;
    try {
      line = JSON.stringify({ id, cmd: command, args }) + "\n";
    } catch (error) {
      return Promise.reject(String(error)); // as the window's bridge answers arguments it cannot send
    }
    return new Promise((resolveCall, rejectCall) => {
      pending.set(id, { resolve: resolveCall, reject: rejectCall, command });
      child.stdin.write(line);
    });
  };

  const api = {
    invoke: (command, args, options) => invokeWith(call, command, args, options),
    listen: (event, handler) => listenIn(listeners, event, handler),
    onHost(handler) {
      const entry = (action) => handler(action);
      hostHandlers.add(entry);
      return () => hostHandlers.delete(entry);
    },
    nextSaveDialog() {
      if (dialogs.length)
        return Promise.resolve(dialogs.shift());
      if (ended)
        return Promise.reject(ended);
      return new Promise((resolveDialog, rejectDialog) =>
        dialogWaiters.push({ resolve: resolveDialog, reject: rejectDialog }));
    },
    pickTray(id) {
      send({ tray: id });
    },
    get hostActions() {
      return hostActions.slice();
    },
    get tray() {
      return hostActions.find((action) => action.host === "tray") ?? null;
    },
    // The media server speaks plain HTTP on the same port as HTTPS, so Node's fetch can read a media
    // URL without trusting the run's own certificate.
    plainMediaUrl: (url) => url.replace(/^https:\/\/127\.0\.0\.1:/, "http://127.0.0.1:"),
    home,
    pid: child.pid,
    exited,
    // Closing its input ends the driver once the calls it runs have answered; a driver that does
    // not end then is stopped.
    async close() {
      child.stdin.end();
      const stop = setTimeout(() => child.kill("SIGTERM"), options.closeTimeoutMs ?? 10000);
      try {
        return await exited;
      } finally {
        clearTimeout(stop);
      }
    },
  };

  const lines = createInterface({ input: child.stdout, crlfDelay: Infinity });
  // The first line is the tray the driver builds: it is up once that arrives.
  return new Promise((resolveStart, rejectStart) => {
    child.once("error", (error) => {
      const text = error.code === "ENOENT" ? "no such file" : error.code === "EACCES" ? "not executable" : error.message;
      const failure = new Error(`varnello-headless did not start (${exe}): ${text}`);
      fail(failure);
      rejectStart(failure);
    });
    child.stdin.on("error", () => {}); // a driver that went away is reported by "close"
    exited.then(() => rejectStart(ended));
    lines.once("line", (line) => {
      onLine(line);
      if (ended) {
        child.kill("SIGTERM");
        return rejectStart(ended);
      }
      lines.on("line", onLine);
      resolveStart(api);
    });
  });
}
