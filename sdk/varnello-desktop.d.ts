// Generated from the command table (src/shell/command_spec.cpp) by varnello-types.
// Edit the table, not this file.

/** Any JSON value. */
export type Json =
  null | boolean | number | string | Json[] | { [key: string]: Json };

/** Open-source components: name `n`, version `v`, licence `l`, targets `on`. */
export type About =
  { libraries: { n: string; v: string; l: string; on: string[] }[] | null; native: Json[]; npm: Json[] | null; version: string };

/** A finished download: its size, the milliseconds the call took, its path and its number of pieces. */
export type GetAnswer =
  { bytes: number; ms: number; path: string; pieces: number };

/** Folders visited, wants found so far, wants searched. */
export type LocateProgress =
  { dirs: number; found: number; of: number };

/** A file a project had at `path`, looked for by its name and size. */
export type LocateWant =
  { path: string; name: string; size: number } | [path: string, name: string, size: number];

/** Who opens MXF files (`holder`, a desktop entry id) and whether to take them, keep them or ask. */
export type MxfState =
  { asked: boolean; dev: boolean; holder: string | null; ours: string; plan: "keep" | "take" | "ask"; platform: string; varnello: boolean };

/** A project, as the page stored it; the program reads its `saved` and `clips` (objects with a `path`). */
export type ProjectDocument =
  { [key: string]: Json };

/** No media engine in this build. */
export type ProxyFindAnswer =
  { engine: false } | { clips: Json[]; engine: false };

/** The storage's status and ETag, the MD5 of the bytes sent (32 hex digits; empty when the body did not go out whole) and, for a refusal, the first 2000 characters of its body. */
export type PutAnswer =
  { status: number; etag: string; md5: string; body: string };

/** What saving can do (probe), a cancelled dialog, or the saved file. */
export type SaveAnswer =
  { cut: false; save: true } | { cancelled: true } | { bytes: number; name: string | null; ok: true; path: string };

/** A file: its path, its place below what was asked for, its name, its size in bytes and its modification time (milliseconds since 1970). */
export type StatEntry =
  { path: string; rel: string; name: string; size: number; mtime: number };

/** The installed update, whether something is busy and whether it applies once nothing is. */
export type UpdateState =
  { busy: boolean; later: boolean; notes: string; version: string };

/** A download of the web view: where it goes when it starts, whether it worked when it ends. */
export type WebDownload =
  { phase: "started"; name: string | null; folder: string | null; url: string } | { phase: "finished"; ok: boolean; path: string | null; url: string };

/** A failed call rejects with one text for the user. */
export type Failure = string;

/** Settings with a meaning to the program; every other key of vn_store_get and vn_store_set is the page's own. */
export interface Settings {
  /** the folder downloads land in, when it exists */
  downloadDir?: string;
  /** the camera-file question was asked */
  mxfAsked?: boolean;
  /** a page of the site to open at the next start, once */
  openOn?: string;
  /** a non-empty object starts on the send page */
  picks?: { [key: string]: Json };
  /** "light" or "dark" fix the window's theme; anything else follows the desktop */
  theme?: string;
  /** the page's zoom at start */
  zoom?: number;
}

export interface Commands {
  /**
   * Stops the transfer or search running under `key`; it then fails with "cancelled".
   * Runs on the main loop, at once.
   */
  vn_abort: {
    args: {
      key: string;
    };
    answer: null;
  };
  /**
   * The product version and the open-source components it is built from.
   * Runs on the main loop, at once.
   */
  vn_about: {
    args: Record<string, never>;
    answer: About;
  };
  /**
   * Keeps the computer from sleeping while `on` (around long work).
   * Runs on the main loop, at once.
   */
  vn_awake: {
    args: {
      on: boolean;
    };
    answer: null;
  };
  /**
   * Tells the program the page has work running (`on`), shown as `title` in the tray; closing the window then hides it.
   * Runs on the main loop, at once.
   */
  vn_busy: {
    args: {
      on: boolean;
      title: string;
    };
    answer: null;
  };
  /**
   * Tells the user how to make the program open MXF files.
   * Runs on the main loop, at once. Fails with: always "On Linux: right-click an MXF file, Open With, pick Varnello and make it the default.".
   */
  vn_default_for_camera_files: {
    args: Record<string, never>;
    answer: never;
  };
  /**
   * The folder downloads land in (the `downloadDir` setting when it exists).
   * Runs on the main loop, at once.
   */
  vn_download_root: {
    args: Record<string, never>;
    answer: string;
  };
  /**
   * For each path, whether something is there.
   * Runs on the main loop, at once.
   */
  vn_exists: {
    args: {
      paths: string[];
    };
    answer: boolean[];
  };
  /**
   * Downloads `url` (which must answer byte ranges) to `rel` under the download root over `conns` connections (default 8, at most 16), resuming from the partial file and its record of finished pieces; reports `vn-progress` under `key`.
   * Runs as a background task. Fails with: "the file needs a name"; "no folder"; "couldn't make FOLDER: " + system text; "couldn't open PARTIAL: " + system text; "another download is using PARTIAL"; "couldn't make room for TARGET: " + system text; "the connection dropped: " + client text; "storage answered STATUS"; "no ranges"; "the link ran out"; "the file changed on the storage during the download"; "couldn't write PARTIAL: " + system text; "connection closed early"; "cancelled"; "couldn't finish TARGET: " + system text.
   */
  vn_get: {
    args: {
      key: string;
      url: string;
      rel: string;
      /** an integer from 0 to 18446744073709551615 (exact in JavaScript up to 2^53 - 1) */
      size: number;
      /** an integer from 0 to 4294967295 */
      conns?: number | null;
    };
    answer: GetAnswer;
  };
  /**
   * Throws away what a `vn_get` of `rel` under `key` left behind (its partial file and record of finished pieces), never a finished file; false when there was nothing to remove.
   * Runs as a background task. Fails with: "the file needs a name"; "a transfer under that key is running"; "another download is using PARTIAL"; "PARTIAL belongs to another download"; "couldn't open PARTIAL: " + system text; "couldn't remove PATH: " + system text.
   */
  vn_get_drop: {
    args: {
      key: string;
      rel: string;
    };
    answer: boolean;
  };
  /**
   * Searches the local folders for wanted files that moved (same name and size); for each want, up to 8 candidate paths. Reports `vn-locate`; `vn_abort("locate")` stops it with what was found so far.
   * Runs as a background task. Fails with: the text of a failed search task.
   */
  vn_locate: {
    args: {
      wants: LocateWant[];
    };
    answer: string[][];
  };
  /**
   * The media server's base URL; empty before it is listening.
   * Runs on the main loop, at once.
   */
  vn_media_base: {
    args: Record<string, never>;
    answer: string;
  };
  /**
   * A URL of the media server for a local file, for a <video> or fetch() with byte ranges.
   * Runs on the main loop, at once. Fails with: "the media server isn't up yet"; "that file isn't there".
   */
  vn_media_url: {
    args: {
      path: string;
    };
    answer: string;
  };
  /**
   * Sets the check marks of the program's check menu items by id.
   * Runs on the main loop, at once.
   */
  vn_menu_state: {
    args: {
      state: { [id: string]: boolean };
    };
    answer: null;
  };
  /**
   * The user's answer to the camera-file question: "later" records it, anything else opens the desktop's default-applications settings.
   * Runs on the main loop, at once.
   */
  vn_mxf_claim: {
    args: {
      answer?: string | null;
    };
    answer: "later" | "settings";
  };
  /**
   * Which program opens MXF files, and what to ask the user.
   * Runs on the main loop, at once.
   */
  vn_mxf_default: {
    args: Record<string, never>;
    answer: MxfState;
  };
  /**
   * Opens an https link, or a mail to the support address, outside the program.
   * Runs on the main loop, at once. Fails with: the URL parser's message; "only https links open outside"; "only a message to SUPPORT opens"; the system opener's error text.
   */
  vn_open: {
    args: {
      url: string;
    };
    answer: null;
  };
  /**
   * Waveform peaks (needs the media engine).
   * Runs as a background task. Fails with: "this copy of the app has no media engine".
   */
  vn_peaks: {
    args: {
      path: string;
      /** an integer from 0 to 4294967295 */
      n?: number | null;
    };
    answer: never;
  };
  /**
   * Playback through the media engine.
   * Runs as a background task. Fails with: "this copy of the app has no media engine".
   */
  vn_play_open: {
    args: {
      path: string;
      audio?: string | null;
      mix?: string | null;
    };
    answer: never;
  };
  /**
   * Deletes a preview file in the program's own proxies folder.
   * Runs on the main loop, at once.
   */
  vn_preview_drop: {
    args: {
      path: string;
    };
    answer: boolean;
  };
  /**
   * A quick preview of a clip; with an empty `path`, a probe of the media engine.
   * Runs as a background task. Fails with: "engine_off" for an existing file; "that clip isn't where it was".
   */
  vn_preview_make: {
    args: {
      path: string;
      key: string;
    };
    answer: { engine: false; spec: "quick" };
  };
  /**
   * Stops a preview job; false when none runs under `key`.
   * Runs on the main loop, at once.
   */
  vn_preview_stop: {
    args: {
      key: string;
    };
    answer: boolean;
  };
  /**
   * Deletes a project document.
   * Runs as a background task. Fails with: "that isn't a project"; the system's error text.
   */
  vn_project_delete: {
    args: {
      id: string;
    };
    answer: null;
  };
  /**
   * A project document, or null when there is none.
   * Runs as a background task.
   */
  vn_project_get: {
    args: {
      id: string;
    };
    answer: ProjectDocument | null;
  };
  /**
   * Every project document, newest first.
   * Runs as a background task. Fails with: the system's error text.
   */
  vn_project_list: {
    args: Record<string, never>;
    answer: ProjectDocument[];
  };
  /**
   * Stores a project document (a JSON object) under `id`.
   * Runs as a background task. Fails with: "a project is an object"; "that isn't a project"; "that project is too large to save"; the system's error text.
   */
  vn_project_set: {
    args: {
      id: string;
      value: Json;
    };
    answer: null;
  };
  /**
   * The proxy files of a project's clips.
   * Runs as a background task.
   */
  vn_proxy_find: {
    args: {
      project: string;
      folder?: string | null;
    };
    answer: ProxyFindAnswer;
  };
  /**
   * Makes a proxy file of a clip (needs the media engine).
   * Runs as a background task. Fails with: "engine_off".
   */
  vn_proxy_make: {
    args: {
      project: string;
      /** an integer from 0 to 18446744073709551615 (exact in JavaScript up to 2^53 - 1) */
      n: number;
      format?: string | null;
      size?: string | null;
      folder?: string | null;
    };
    answer: never;
  };
  /**
   * Stops a proxy job; false when none runs.
   * Runs on the main loop, at once.
   */
  vn_proxy_stop: {
    args: {
      project: string;
      /** an integer from 0 to 18446744073709551615 (exact in JavaScript up to 2^53 - 1) */
      n: number;
    };
    answer: boolean;
  };
  /**
   * Sends `len` bytes of `path` from `offset` to an upload link with HTTP PUT and the MD5 of what was sent (`premd5` digests first and sends it as X-Part-MD5); reports `vn-progress` under `key`. A refusal by the storage is an answer, not a failure.
   * Runs as a background task. Fails with: "a part is between 1 and 67108864 bytes"; "couldn't open PATH: " + system text; "couldn't read PATH: " + system text; "cancelled"; "the connection dropped: " + client text.
   */
  vn_put: {
    args: {
      key: string;
      path: string;
      /** an integer from 0 to 18446744073709551615 (exact in JavaScript up to 2^53 - 1) */
      offset: number;
      /** an integer from 0 to 18446744073709551615 (exact in JavaScript up to 2^53 - 1) */
      len: number;
      url: string;
      headers: { [name: string]: string };
      premd5?: boolean | null;
    };
    answer: PutAnswer;
  };
  /**
   * Reads `len` bytes of a local file from `offset` (fewer at its end).
   * Runs as a background task. Fails with: "a read is at most 67108864 bytes"; "couldn't open PATH: " + system text; "couldn't read PATH: " + system text.
   */
  vn_read: {
    args: {
      path: string;
      /** an integer from 0 to 18446744073709551615 (exact in JavaScript up to 2^53 - 1) */
      offset: number;
      /** an integer from 0 to 18446744073709551615 (exact in JavaScript up to 2^53 - 1) */
      len: number;
    };
    answer: ArrayBuffer;
  };
  /**
   * Shows a file in the file manager.
   * Runs on the main loop, at once. Fails with: "that clip isn't where it was"; the system's error text.
   */
  vn_reveal: {
    args: {
      path: string;
    };
    answer: null;
  };
  /**
   * Asks the user where to save text, base64 bytes or a project's clip (with a Save dialog) and writes it there; an empty `name` probes what saving can do.
   * Runs as a background task. Fails with: "That clip isn't in this project."; "Nothing to save."; "That file couldn't be read to save it."; "That clip isn't where it was when the project was saved — put the card back and try again."; "A part needs an in point and an out point."; "That is the original clip — choose another name. The original is never changed."; "engine_off"; "couldn't save it there: " + system text; "couldn't save the copy there: " + system text; "the saved file can't be read back: " + system text; "channel closed".
   */
  vn_save: {
    args: {
      name: string;
      text?: string | null;
      dataB64?: string | null;
      project?: string | null;
      /** an integer from 0 to 18446744073709551615 (exact in JavaScript up to 2^53 - 1) */
      n?: number | null;
      a?: number | null;
      b?: number | null;
      compress?: boolean | null;
    };
    answer: SaveAnswer;
  };
  /**
   * Opens a downloaded file (`rel` under the download root) with its default program.
   * Runs on the main loop, at once. Fails with: "the file needs a name"; "no folder"; "that folder isn't there"; the system opener's error text.
   */
  vn_show: {
    args: {
      rel: string;
    };
    answer: null;
  };
  /**
   * Reads a clip's sound (not in this version).
   * Runs as a background task. Fails with: always "Reading the sound here comes to Linux in a later version.".
   */
  vn_sound: {
    args: {
      path: string;
      /** an integer from 0 to 4294967295 */
      channel?: number | null;
      encode?: boolean | null;
    };
    answer: never;
  };
  /**
   * Describes files, and the files inside folders down to `depth` levels (all levels without it).
   * Runs as a background task. Fails with: PATH + ": " + system text; the text of a failed background task.
   */
  vn_stat: {
    args: {
      paths: string[];
      /** an integer from 0 to 18446744073709551615 (exact in JavaScript up to 2^53 - 1) */
      depth?: number | null;
    };
    answer: StatEntry[];
  };
  /**
   * A still frame of a clip; an empty `path` probes (one byte, 0).
   * Runs as a background task. Fails with: "engine_off" for an existing file; "that file isn't there".
   */
  vn_still: {
    args: {
      path: string;
      at?: number | null;
    };
    answer: ArrayBuffer;
  };
  /**
   * A setting, or null when it is not set (see Settings for the program's own).
   * Runs on the main loop, at once.
   */
  vn_store_get: {
    args: {
      key: string;
    };
    answer: Json;
  };
  /**
   * Sets a setting; a missing or null `value` removes it.
   * Runs on the main loop, at once. Fails with: the system's error text.
   */
  vn_store_set: {
    args: {
      key: string;
      value?: Json | null;
    };
    answer: null;
  };
  /**
   * Takes the files the program was asked to open since the last call.
   * Runs on the main loop, at once.
   */
  vn_take_opened: {
    args: Record<string, never>;
    answer: string[];
  };
  /**
   * A transcript made on this computer; an empty `path` probes.
   * Runs as a background task. Fails with: "Transcripts made on this computer are not in this build.".
   */
  vn_transcribe_local: {
    args: {
      path: string;
    };
    answer: { engine: false };
  };
  /**
   * Fetches the local transcript model.
   * Runs as a background task. Fails with: "Transcripts made on this computer are not in this build.".
   */
  vn_transcribe_model: {
    args: Record<string, never>;
    answer: never;
  };
  /**
   * Stops a local transcript; false when none runs.
   * Runs on the main loop, at once.
   */
  vn_transcribe_stop: {
    args: {
      path: string;
    };
    answer: boolean;
  };
  /**
   * Starts an update check; its outcome arrives as `vn-update-checked`.
   * Runs on the main loop, at once. Fails with: "updates are not set up" when the program checks nowhere.
   */
  vn_update_check: {
    args: Record<string, never>;
    answer: null;
  };
  /**
   * Restart for the known update once nothing is busy (`on`).
   * Runs on the main loop, at once.
   */
  vn_update_later: {
    args: {
      on: boolean;
    };
    answer: null;
  };
  /**
   * The update that is installed and waits for a restart.
   * Runs on the main loop, at once.
   */
  vn_update_state: {
    args: Record<string, never>;
    answer: UpdateState | null;
  };
  /**
   * The product version.
   * Runs on the main loop, at once.
   */
  vn_version: {
    args: Record<string, never>;
    answer: string;
  };
}

export interface Events {
  /** Sent when the user chose About in the tray. */
  "vn-about": null;
  /** Sent when a download of the web view itself (a link with `download`) starts or ends. */
  "vn-download": WebDownload;
  /** Sent when a `vn_locate` search starts, goes on (at most every 300 ms) and ends. */
  "vn-locate": LocateProgress;
  /** Sent when a later start of the program was given files (take them with `vn_take_opened`). */
  "vn-open-files": string[];
  /** Sent when five times a second while transfers run: bytes so far under each transfer key. */
  "vn-progress": { parts: { [key: string]: number } };
  /** Sent when the user chose Quit in the tray while the page reports busy work. */
  "vn-quit-asked": null;
  /** Sent when an update was installed and waits for a restart. */
  "vn-update": { notes: string; version: string };
  /** Sent when the user chose the tray's update item while something is busy. */
  "vn-update-ask": null;
  /** Sent when a check started by `vn_update_check` ended. */
  "vn-update-checked": { busy: boolean; state: "current" | "ready" | "failed"; version: string };
}

export type CommandName = keyof Commands;
export type EventName = keyof Events;
export type ArgsOf<C extends CommandName> = Commands[C]["args"];
export type AnswerOf<C extends CommandName> = Commands[C]["answer"];
export type PayloadOf<E extends EventName> = Events[E];
