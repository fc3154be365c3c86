import type { Desktop } from "./index.js";

export type * from "./index.js";

export interface HeadlessOptions {
  /** Path of the varnello-headless executable. */
  exe: string;
  /** A folder of the test's own: the driver's home, settings, projects, cache and Downloads go there. */
  home: string;
  /** Folders vn_locate searches, in place of the home folder and mounted volumes. */
  locateRoots?: string[];
  /** Origin whose /transfers/desktop/latest.json is the update manifest; without it nothing is checked. */
  updateOrigin?: string;
  /** Base64 of the minisign public-key file update packages must be signed with. */
  updateKey?: string;
  /** The program file an update replaces. */
  installPath?: string;
  /** More environment for the driver, over the isolated one. */
  env?: Record<string, string>;
  /** How long close() waits for running calls before it stops the driver (default 10000). */
  closeTimeoutMs?: number;
}

/** A native Save dialog the driver opened for vn_save: answer it once. */
export interface SaveDialog {
  dialog: number;
  folder: string;
  name: string;
  choose(path: string): void;
  cancel(): void;
}

/** A tray menu item. */
export interface TrayMenuItem {
  id: string;
  text: string;
}

/** What a window would have done, as the driver reports it. */
export type HostAction =
  | { host: "tray"; id: string; tooltip: string; menu: TrayMenuItem[] }
  | { host: "tray_menu"; menu: TrayMenuItem[] }
  | { host: "tray_tooltip"; text: string }
  | { host: "tray_title"; text: string | null }
  | { host: "show_main_window" }
  | { host: "load"; url: string }
  | { host: "set_theme"; theme: "system" | "dark" | "light" }
  | { host: "save_dialog"; dialog: number; folder: string; name: string }
  | { host: "open_uri"; uri: string }
  | { host: "reveal"; path: string }
  | { host: "open_default_apps_settings" }
  | { host: "exit"; code: number }
  | { host: "restart" };

/**
 * The same typed invoke and listen as desktop(). A command's failure rejects with a DesktopError
 * (its text and code); a driver that is missing, ends or writes junk rejects with a plain Error.
 */
export interface Headless extends Desktop {
  /** Every host action so far, the tray it built first. */
  readonly hostActions: HostAction[];
  /** The tray the driver built at start. */
  readonly tray: Extract<HostAction, { host: "tray" }> | null;
  /**
   * The plain http form of a media URL (from vn_media_url or vn_media_base), which the media server
   * also speaks: Node's fetch refuses the run's own self-signed certificate of the https form.
   */
  plainMediaUrl(url: string): string;
  /** The home folder the driver runs in. */
  readonly home: string;
  /** The driver's process id. */
  readonly pid: number | undefined;
  /** Settles when the driver ends. */
  readonly exited: Promise<{ code: number | null; signal: string | null }>;
  onHost(handler: (action: HostAction) => void): () => void;
  /** The next Save dialog (one that already opened, or the next to open). */
  nextSaveDialog(): Promise<SaveDialog>;
  /** Picks a tray menu item by its id, as a user would. */
  pickTray(id: string): void;
  /** Ends the driver once its running calls have answered. */
  close(): Promise<{ code: number | null; signal: string | null }>;
}

/** Starts varnello-headless; resolves once it is up, rejects when it cannot start. */
export function headless(options: HeadlessOptions): Promise<Headless>;
