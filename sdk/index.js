// The typed commands and events of Varnello Desktop, for the site's page. Inside the program the page
// has the bridge at window.__VN_IPC; in a plain browser it has none and desktop() answers null, so the
// same site code runs in both.

export function desktop() {
  const ipc = typeof window === "undefined" ? undefined : window.__VN_IPC;
  if (!ipc || typeof ipc.invoke !== "function" || typeof ipc.listen !== "function")
    return null;
  return {
    invoke: (command, args) => ipc.invoke(command, args ?? {}),
    listen: (event, handler) => ipc.listen(event, handler),
  };
}
