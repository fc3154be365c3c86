// How desktop() and headless() call a command: failure texts become DesktopErrors, and a `signal`
// stops a transfer by its key.
import { DesktopError, asFailure } from "./errors.js";
import { stoppedByKey } from "./failures.js";

// `call` is the bridge's invoke, or the headless driver's.
export function invokeWith(call, command, args, options) {
  const signal = options?.signal;
  if (signal && !stoppedByKey.includes(command))
    return Promise.reject(new TypeError(`${command} can't be stopped by a signal: only ${stoppedByKey.join(" and ")} can`));
  if (signal?.aborted)
    return Promise.reject(new DesktopError(command, "cancelled"));
  const running = Promise.resolve().then(() => call(command, args ?? {}));
  if (!signal)
    return running.catch((reason) => Promise.reject(asFailure(command, reason)));
  // An abort that reaches the native side before the transfer has registered its key stops nothing,
  // so it is sent again while the call runs.
  let settled = false;
  let again;
  const stop = () => {
    if (settled)
      return;
    Promise.resolve().then(() => call("vn_abort", { key: args.key })).catch(() => {});
    again = setTimeout(stop, 250);
  };
  signal.addEventListener("abort", stop, { once: true });
  const end = () => {
    settled = true;
    clearTimeout(again);
    signal.removeEventListener("abort", stop);
  };
  return running.then(
    (answer) => {
      end();
      return answer;
    },
    (reason) => {
      end();
      return Promise.reject(asFailure(command, reason));
    });
}

// Adds `handler` to the event's set in `listeners` (event → Set); answers the function that removes it.
export function listenIn(listeners, event, handler) {
  let set = listeners.get(event);
  if (!set)
    listeners.set(event, (set = new Set()));
  const entry = (payload) => handler(payload);
  set.add(entry);
  return () => set.delete(entry);
}
