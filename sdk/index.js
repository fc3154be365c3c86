// The typed commands and events of Varnello Desktop, for the site's page. Inside the program the page
// has the bridge at window.__VN_IPC; in a plain browser it has none and desktop() answers null, so the
// same site code runs in both.
import { DesktopError } from "./errors.js";
import { invokeWith } from "./call.js";

export { DesktopError };

export function desktop() {
  const ipc = typeof window === "undefined" ? undefined : window.__VN_IPC;
  if (!ipc || typeof ipc.invoke !== "function" || typeof ipc.listen !== "function")
    return null;
  return {
    invoke: (command, args, options) => invokeWith((c, a) => ipc.invoke(c, a), command, args, options),
    listen: (event, handler) => ipc.listen(event, handler),
    // The splash stays up until the page says it is ready, or for 12 s at most.
    ready() {
      if (typeof window.__vnDeskReady === "function")
        window.__vnDeskReady();
    },
  };
}
