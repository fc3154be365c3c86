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

/** What a window would do: "tray", "tray_menu", "save_dialog", "open_uri", "reveal", "exit", ... */
export interface HostAction {
  host: string;
  [member: string]: unknown;
}

/**
 * The same typed invoke and listen as desktop(). A command's failure rejects with its text (a
 * string); a driver that is missing, ends or writes junk rejects with an Error.
 */
export interface Headless extends Desktop {
  /** Every host action so far, the tray it built first. */
  readonly hostActions: HostAction[];
  /** The tray the driver built at start. */
  readonly tray: HostAction | null;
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
