// A stand-in for desktop() in the site's unit tests, in a plain browser or in Node: the test supplies
// a handler per command, and calls answer or fail as the real bridge does.
import { invokeWith, listenIn } from "./call.js";

export function fakeDesktop(handlers = {}, { install = false } = {}) {
  const listeners = new Map();
  const calls = [];
  let readyCalls = 0;
  // Failures go as texts, as the wire carries them: a handler throws a string or an Error.
  const call = async (command, args) => {
    calls.push({ command, args });
    const handler = handlers[command];
    if (typeof handler !== "function")
      throw `no handler for ${command} in this test`;
    try {
      return await handler(args);
    } catch (failure) {
      throw failure instanceof Error ? failure.message : String(failure);
    }
  };
  const bridge = {
    invoke: call,
    listen: (event, handler) => listenIn(listeners, event, handler),
  };
  const fake = {
    invoke: (command, args, options) => invokeWith(call, command, args, options),
    listen: bridge.listen,
    ready() {
      readyCalls++;
    },
    emit(event, payload) {
      for (const handler of Array.from(listeners.get(event) ?? []))
        handler(payload);
    },
    get calls() {
      return calls.slice();
    },
    get readyCalls() {
      return readyCalls;
    },
  };
  // So that the site's own desktop() finds it, as it finds the program's bridge.
  if (install) {
    globalThis.window ??= globalThis;
    globalThis.window.__VN_IPC = bridge;
    globalThis.window.__vnDeskReady = fake.ready;
  }
  return fake;
}
