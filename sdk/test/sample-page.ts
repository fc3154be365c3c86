// A page that uses every command and event through the kit. It is only type-checked (tsc --noEmit):
// a command or event missing from the table, or a table change that breaks a page, fails it.
import {
  desktop,
  DesktopError,
  type AnswerOf,
  type CommandName,
  type Desktop,
  type EventName,
  type PayloadOf,
} from "../index.js";
import { headless } from "../headless.js";
import { fakeDesktop } from "../fake.js";

function everyCommand(d: Desktop): { [C in CommandName]: () => Promise<AnswerOf<C>> } {
  return {
    vn_abort: () => d.invoke("vn_abort", { key: "clip-1" }),
    vn_about: () => d.invoke("vn_about"),
    vn_awake: () => d.invoke("vn_awake", { on: true }),
    vn_busy: () => d.invoke("vn_busy", { on: true, title: "Sending 3 files" }),
    vn_default_for_camera_files: () => d.invoke("vn_default_for_camera_files", {}),
    vn_download_root: () => d.invoke("vn_download_root"),
    vn_exists: () => d.invoke("vn_exists", { paths: ["/media/card/A001.mxf"] }),
    vn_get: () => d.invoke("vn_get", { key: "get-1", url: "https://storage.example/a", rel: "a/A001.mxf", size: 1e9 }),
    vn_get_drop: () => d.invoke("vn_get_drop", { key: "get-1", rel: "a/A001.mxf" }),
    vn_locate: () => d.invoke("vn_locate", { wants: [{ path: "/old/A001.mxf", name: "A001.mxf", size: 5 }, ["/old/B", "B", 1]] }),
    vn_media_base: () => d.invoke("vn_media_base"),
    vn_media_url: () => d.invoke("vn_media_url", { path: "/clips/A001.mp4" }),
    vn_menu_state: () => d.invoke("vn_menu_state", { state: { autoplay: true } }),
    vn_mxf_claim: () => d.invoke("vn_mxf_claim", { answer: null }),
    vn_mxf_default: () => d.invoke("vn_mxf_default"),
    vn_open: () => d.invoke("vn_open", { url: "https://varnello.app/help" }),
    vn_peaks: () => d.invoke("vn_peaks", { path: "/clips/A001.mxf", n: 800 }),
    vn_play_open: () => d.invoke("vn_play_open", { path: "/clips/A001.mxf", audio: "a1" }),
    vn_preview_drop: () => d.invoke("vn_preview_drop", { path: "/cache/p.mp4" }),
    vn_preview_make: () => d.invoke("vn_preview_make", { path: "", key: "p1" }),
    vn_preview_stop: () => d.invoke("vn_preview_stop", { key: "p1" }),
    vn_project_delete: () => d.invoke("vn_project_delete", { id: "p1" }),
    vn_project_get: () => d.invoke("vn_project_get", { id: "p1" }),
    vn_project_list: () => d.invoke("vn_project_list"),
    vn_project_set: () => d.invoke("vn_project_set", { id: "p1", value: { id: "p1", clips: [] } }),
    vn_proxy_find: () => d.invoke("vn_proxy_find", { project: "p1" }),
    vn_proxy_make: () => d.invoke("vn_proxy_make", { project: "p1", n: 0, format: "h264" }),
    vn_proxy_stop: () => d.invoke("vn_proxy_stop", { project: "p1", n: 0 }),
    vn_put: () =>
      d.invoke("vn_put", { key: "up-1", path: "/clips/A001.mxf", offset: 0, len: 8 << 20, url: "https://s/1", headers: {}, premd5: true }),
    vn_read: () => d.invoke("vn_read", { path: "/clips/A001.mxf", offset: 0, len: 4096 }),
    vn_reveal: () => d.invoke("vn_reveal", { path: "/clips/A001.mxf" }),
    vn_save: () => d.invoke("vn_save", { name: "notes.txt", text: "hello" }),
    vn_show: () => d.invoke("vn_show", { rel: "a/A001.mxf" }),
    vn_sound: () => d.invoke("vn_sound", { path: "/clips/A001.mxf", channel: 1 }),
    vn_stat: () => d.invoke("vn_stat", { paths: ["/clips"], depth: null }),
    vn_still: () => d.invoke("vn_still", { path: "", at: 1.5 }),
    vn_store_get: () => d.invoke("vn_store_get", { key: "downloadDir" }),
    vn_store_set: () => d.invoke("vn_store_set", { key: "downloadDir", value: "/home/me/Clips" }),
    vn_take_opened: () => d.invoke("vn_take_opened"),
    vn_transcribe_local: () => d.invoke("vn_transcribe_local", { path: "" }),
    vn_transcribe_model: () => d.invoke("vn_transcribe_model"),
    vn_transcribe_stop: () => d.invoke("vn_transcribe_stop", { path: "" }),
    vn_update_check: () => d.invoke("vn_update_check"),
    vn_update_later: () => d.invoke("vn_update_later", { on: true }),
    vn_update_state: () => d.invoke("vn_update_state"),
    vn_version: () => d.invoke("vn_version"),
  };
}

function everyEvent(d: Desktop): { [E in EventName]: () => void } {
  const on = <E extends EventName>(event: E, handler: (payload: PayloadOf<E>) => void) => () => {
    d.listen(event, handler);
  };
  return {
    "vn-about": on("vn-about", (nothing: null) => nothing),
    "vn-download": on("vn-download", (p) => (p.phase === "started" ? p.name : p.ok)),
    "vn-locate": on("vn-locate", ({ dirs, found, of }) => dirs + found + of),
    "vn-open-files": on("vn-open-files", (paths) => paths.join()),
    "vn-progress": on("vn-progress", ({ parts }) => Object.values(parts).reduce((a, b) => a + b, 0)),
    "vn-quit-asked": on("vn-quit-asked", () => undefined),
    "vn-update": on("vn-update", ({ version, notes }) => version + notes),
    "vn-update-ask": on("vn-update-ask", () => undefined),
    "vn-update-checked": on("vn-update-checked", ({ state, busy }) => (state === "ready" ? busy : false)),
  };
}

async function wrongCalls(d: Desktop) {
  // @ts-expect-error an unknown command
  await d.invoke("vn_nothing", {});
  // @ts-expect-error a required argument is missing
  await d.invoke("vn_busy", { on: true });
  // @ts-expect-error an argument of the wrong type
  await d.invoke("vn_store_get", { key: 5 });
  // @ts-expect-error a command with arguments needs them
  await d.invoke("vn_read");
  // @ts-expect-error an unknown event
  d.listen("vn-nothing", () => {});
  // @ts-expect-error a command without arguments takes none
  await d.invoke("vn_version", { extra: 1 });
  // @ts-expect-error a setting the program reads has its type
  await d.invoke("vn_store_set", { key: "zoom", value: "big" });
  // @ts-expect-error a project is an object
  await d.invoke("vn_project_set", { id: "p", value: [1, 2] });
  // @ts-expect-error only a transfer can be stopped by a signal
  await d.invoke("vn_version", {}, { signal: new AbortController().signal });
  const bytes: ArrayBuffer = await d.invoke("vn_read", { path: "/a", offset: 0, len: 1 });
  // @ts-expect-error a piece's answer is a record, not text
  const text: string = await d.invoke("vn_put", { key: "", path: "", offset: 0, len: 1, url: "", headers: {} });
  return [bytes, text];
}

// What strict pages write: settings typed by key, absent optional arguments, failures by code.
async function strictCalls(d: Desktop) {
  const zoom: number | null = await d.invoke("vn_store_get", { key: "zoom" });
  const mine = await d.invoke("vn_store_get", { key: "page.layout" });
  await d.invoke("vn_store_set", { key: "theme", value: undefined });
  await d.invoke("vn_store_set", { key: "page.layout", value: { columns: 3 } });
  const openOn: "sent" | `/app?${string}` | null = await d.invoke("vn_store_get", { key: "openOn" });
  const stop = new AbortController();
  const conns: number | undefined = undefined;
  try {
    await d.invoke("vn_get", { key: "k", url: "https://s/a", rel: "a", size: 1, conns }, { signal: stop.signal });
  } catch (error) {
    if (error instanceof DesktopError && error.code === "link_ran_out") return error.message;
  }
  return [zoom, mine, openOn];
}

async function inThePage() {
  const d = desktop();
  if (!d) return "a plain browser";
  d.ready();
  everyCommand(d);
  everyEvent(d);
  await wrongCalls(d);
  await strictCalls(d);
  return d.invoke("vn_version");
}

async function inTheSitesTests() {
  const driver = await headless({ exe: "build/debug/src/app/varnello-headless", home: "/tmp/t", locateRoots: ["/tmp/t"] });
  const saved = driver.invoke("vn_save", { name: "a.txt", text: "a" });
  (await driver.nextSaveDialog()).choose("/tmp/t/a.txt");
  driver.pickTray("about");
  await driver.close();
  return saved;
}

function inTheSitesUnitTests() {
  const fake = fakeDesktop({
    vn_version: () => "1.0.0",
    vn_stat: async ({ paths }) => paths.map((path) => ({ path, rel: "", name: path, size: 1, mtime: 0 })),
  });
  // @ts-expect-error a handler answers with its command's answer type
  fakeDesktop({ vn_version: () => 5 });
  // @ts-expect-error an event's payload has its type
  fake.emit("vn-progress", { parts: { a: "1" } });
  fake.emit("vn-progress", { parts: { a: 1 } });
  return fake.invoke("vn_version");
}

export { inThePage, inTheSitesTests, inTheSitesUnitTests };
