// Generated from the command table (src/shell/command_spec.cpp) by varnello-types.
// Edit the table, not this file.

/** Any JSON value. */
export type Json =
  null | boolean | number | string | Json[] | { [key: string]: Json };

/** The product version and the open-source components in it: its libraries, and the native and npm parts a build may list. */
export type About =
  { libraries: Component[]; native: Component[]; npm: Component[]; version: string };

/** An open-source component: name `n`, version `v`, licence `l`, targets `on`. */
export type Component =
  { n: string; v: string; l: string; on: string[] };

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

/** The text for the user that a failed call carries. */
export type Failure = string;

/** The stable name of a failure: "invalid_args" for the argument error, "failed" for a text no entry of the command's table matches. */
export type FailureCode =
  "cancelled" | "channel_closed" | "connection_dropped" | "disk_error" | "failed" | "file_changed" | "invalid_args" | "link_ran_out" | "manual_step" | "media_server_down" | "no_app_data" | "no_folder" | "no_in_out" | "no_media_engine" | "no_name" | "no_ranges" | "not_a_project" | "not_allowed" | "not_an_object" | "not_found" | "not_http" | "not_in_project" | "not_in_this_version" | "nothing_to_save" | "original_clip" | "other_download" | "out_of_range" | "storage_answered" | "target_busy" | "too_large" | "too_many_reads" | "transfer_running" | "unreadable" | "wrong_range" | "wrong_size";

/** What a command without arguments takes. */
export type NoArguments = { [extra: string]: "this command takes no arguments" };

/** The commands whose `key` names a transfer that vn_abort stops (and an AbortSignal with it). */
export type StoppedByKey = "vn_get" | "vn_put";

/** Settings with a meaning to the program; every other key of vn_store_get and vn_store_set is the page's own. */
export interface Settings {
  /** the folder downloads land in, when it exists, is under the home or a mounted volume and in no hidden folder */
  downloadDir?: string;
  /** the camera-file question was asked */
  mxfAsked?: boolean;
  /** the page to open at the next start, once: "sent" for the sent transfers, or "/app?" and a query of letters, digits and `/?=&-_.` (anything else is dropped) */
  openOn?: "sent" | `/app?${string}`;
  /** a non-empty object starts on the send page */
  picks?: { [key: string]: Json };
  /** "light" or "dark" fix the window's theme; anything else follows the desktop */
  theme?: string;
  /** the page's zoom at start, held between 0.7 and 1.4 */
  zoom?: number;
}

export interface Commands {
  /**
   * Stops the transfer or search running under `key`; it then fails with "cancelled". A key that nothing runs under is no failure.
   * Runs on the main loop, at once.
   */
  vn_abort: {
    args: {
      key: string;
    };
    answer: null;
    fails: never;
  };
  /**
   * The product version and the open-source components it is built from.
   * Runs on the main loop, at once.
   */
  vn_about: {
    args: NoArguments;
    answer: About;
    fails: never;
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
    fails: never;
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
    fails: never;
  };
  /**
   * Tells the user how to make the program open MXF files.
   * Runs on the main loop, at once. Fails with:
   * - `manual_step`: "On Linux: right-click an MXF file, Open With, pick Varnello and make it the default."
   */
  vn_default_for_camera_files: {
    args: NoArguments;
    answer: never;
    fails: "manual_step";
  };
  /**
   * The folder downloads land in (the `downloadDir` setting when it exists, is under the home or a mounted volume and in no hidden folder).
   * Runs on the main loop, at once.
   */
  vn_download_root: {
    args: NoArguments;
    answer: string;
    fails: never;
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
    fails: never;
  };
  /**
   * Downloads `url` (which must answer byte ranges) to `rel` under the download root over `conns` connections (default 8; 0 counts as 1 and more than 16 as 16), resuming from the partial file and its record of finished pieces; reports `vn-progress` under `key`. A finished file never replaces another: when `rel` is taken it lands beside it as "clip 2.mov", "clip 3.mov", ... (the answer's `path` says where). A piece that fails is tried again up to 6 times, after pauses of 1, 2, 4, 8 and 16 s, so a storage that keeps failing (a 404, a dropped connection) answers after about 31 s; "cancelled", "the link ran out", "no ranges" and a link that is not http or https fail at once. A connection on which nothing moves either way for 60 s counts as dropped. When the file on the storage changed since the pieces on disk were fetched (another ETag or Last-Modified), they are fetched again. No `vn-progress` event follows the last one's end: the answer is the last word.
   * Runs as a background task. Fails with:
   * - `no_name`: "the file needs a name"
   * - `no_folder`: "no folder"
   * - `not_http`: "only http and https links can be used"
   * - `not_http`: "a redirect led to a link that is not http or https"
   * - `cancelled`: "cancelled"
   * - `link_ran_out`: "the link ran out"
   * - `no_ranges`: "no ranges"
   * - `wrong_size`: "storage has {N} bytes for this file, not {SIZE}"
   * - `wrong_range`: "storage answered the wrong range"
   * - `storage_answered`: "storage answered {STATUS}"
   * - `connection_dropped`: "the connection dropped: {the client's text}"
   * - `connection_dropped`: "connection closed early"
   * - `target_busy`: "another download is using {PARTIAL}"
   * - `file_changed`: "the file changed on the storage during the download"
   * - `disk_error`: "couldn't make room for {TARGET}: {the system's error text}"
   * - `disk_error`: "couldn't {make, open, write, finish or look for} {PATH}: {the system's error text}"
   * - `failed`: "{the text of a failed piece worker}"
   */
  vn_get: {
    args: {
      key: string;
      url: string;
      rel: string;
      /** an integer from 0 to 18446744073709551615 (exact in JavaScript up to 2^53 - 1) */
      size: number;
      /** an integer from 0 to 4294967295 */
      conns?: number | null | undefined;
    };
    answer: GetAnswer;
    fails: "no_name" | "no_folder" | "not_http" | "cancelled" | "link_ran_out" | "no_ranges" | "wrong_size" | "wrong_range" | "storage_answered" | "connection_dropped" | "target_busy" | "file_changed" | "disk_error" | "failed";
  };
  /**
   * Throws away what a `vn_get` of `rel` under `key` left behind (its partial file and record of finished pieces), never a finished file; false when there was nothing to remove.
   * Runs as a background task. Fails with:
   * - `no_name`: "the file needs a name"
   * - `transfer_running`: "a transfer under that key is running"
   * - `target_busy`: "another download is using {PARTIAL}"
   * - `other_download`: "{PARTIAL} belongs to another download"
   * - `disk_error`: "couldn't open {PARTIAL}: {the system's error text}"
   * - `disk_error`: "couldn't remove {PATH}: {the system's error text}"
   */
  vn_get_drop: {
    args: {
      key: string;
      rel: string;
    };
    answer: boolean;
    fails: "no_name" | "transfer_running" | "target_busy" | "other_download" | "disk_error";
  };
  /**
   * Searches the local folders for wanted files that moved (same name and size); for each want, up to 8 candidate paths. Reports `vn-locate`; `vn_abort("locate")` stops it with what was found so far.
   * Runs as a background task. Fails with:
   * - `failed`: "{the text of a failed background task}"
   */
  vn_locate: {
    args: {
      wants: LocateWant[];
    };
    answer: string[][];
    fails: "failed";
  };
  /**
   * The media server's base URL; empty before it is listening.
   * Runs on the main loop, at once.
   */
  vn_media_base: {
    args: NoArguments;
    answer: string;
    fails: never;
  };
  /**
   * A URL of the media server for a local file, for a <video> or fetch() with byte ranges.
   * Runs on the main loop, at once. Fails with:
   * - `media_server_down`: "the media server isn't up yet"
   * - `not_found`: "that file isn't there"
   */
  vn_media_url: {
    args: {
      path: string;
    };
    answer: string;
    fails: "media_server_down" | "not_found";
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
    fails: never;
  };
  /**
   * The user's answer to the camera-file question: "later" records it, anything else opens the desktop's default-applications settings.
   * Runs on the main loop, at once.
   */
  vn_mxf_claim: {
    args: {
      answer?: string | null | undefined;
    };
    answer: "later" | "settings";
    fails: never;
  };
  /**
   * Which program opens MXF files, and what to ask the user.
   * Runs on the main loop, at once.
   */
  vn_mxf_default: {
    args: NoArguments;
    answer: MxfState;
    fails: never;
  };
  /**
   * Opens an https link, or a mail to the support address, outside the program.
   * Runs on the main loop, at once. Fails with:
   * - `not_allowed`: "only https links open outside"
   * - `not_allowed`: "only a message to {SUPPORT} opens"
   * - `failed`: "{the URL parser's message, or the system opener's error text}"
   */
  vn_open: {
    args: {
      url: string;
    };
    answer: null;
    fails: "not_allowed" | "failed";
  };
  /**
   * Waveform peaks (needs the media engine).
   * Runs as a background task. Fails with:
   * - `no_media_engine`: "this copy of the app has no media engine"
   */
  vn_peaks: {
    args: {
      path: string;
      /** an integer from 0 to 4294967295 */
      n?: number | null | undefined;
    };
    answer: never;
    fails: "no_media_engine";
  };
  /**
   * Playback through the media engine.
   * Runs as a background task. Fails with:
   * - `no_media_engine`: "this copy of the app has no media engine"
   */
  vn_play_open: {
    args: {
      path: string;
      audio?: string | null | undefined;
      mix?: string | null | undefined;
    };
    answer: never;
    fails: "no_media_engine";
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
    fails: never;
  };
  /**
   * A quick preview of a clip; with an empty `path`, a probe of the media engine.
   * Runs as a background task. Fails with:
   * - `no_media_engine`: "engine_off"
   * - `not_found`: "that clip isn't where it was"
   */
  vn_preview_make: {
    args: {
      path: string;
      key: string;
    };
    answer: { engine: false; spec: "quick" };
    fails: "no_media_engine" | "not_found";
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
    fails: never;
  };
  /**
   * Deletes a project document.
   * Runs as a background task. Fails with:
   * - `not_a_project`: "that isn't a project"
   * - `no_app_data`: "can't find the application data folder"
   * - `disk_error`: "{the system's error text}"
   */
  vn_project_delete: {
    args: {
      id: string;
    };
    answer: null;
    fails: "not_a_project" | "no_app_data" | "disk_error";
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
    fails: never;
  };
  /**
   * Every project document, newest first.
   * Runs as a background task. Fails with:
   * - `no_app_data`: "can't find the application data folder"
   * - `disk_error`: "{the system's error text}"
   */
  vn_project_list: {
    args: NoArguments;
    answer: ProjectDocument[];
    fails: "no_app_data" | "disk_error";
  };
  /**
   * Stores a project document (a JSON object) under `id`.
   * Runs as a background task. Fails with:
   * - `not_an_object`: "a project is an object"
   * - `not_a_project`: "that isn't a project"
   * - `too_large`: "that project is too large to save"
   * - `no_app_data`: "can't find the application data folder"
   * - `disk_error`: "{the system's error text}"
   */
  vn_project_set: {
    args: {
      id: string;
      value: ProjectDocument;
    };
    answer: null;
    fails: "not_an_object" | "not_a_project" | "too_large" | "no_app_data" | "disk_error";
  };
  /**
   * The proxy files of a project's clips.
   * Runs as a background task.
   */
  vn_proxy_find: {
    args: {
      project: string;
      folder?: string | null | undefined;
    };
    answer: ProxyFindAnswer;
    fails: never;
  };
  /**
   * Makes a proxy file of a clip (needs the media engine).
   * Runs as a background task. Fails with:
   * - `no_media_engine`: "engine_off"
   */
  vn_proxy_make: {
    args: {
      project: string;
      /** an integer from 0 to 18446744073709551615 (exact in JavaScript up to 2^53 - 1) */
      n: number;
      format?: string | null | undefined;
      size?: string | null | undefined;
      folder?: string | null | undefined;
    };
    answer: never;
    fails: "no_media_engine";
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
    fails: never;
  };
  /**
   * Sends `len` bytes of `path` from `offset` to an upload link with HTTP PUT and the MD5 of what was sent (`premd5` digests first and sends it as X-Part-MD5); reports `vn-progress` under `key`. A refusal by the storage is an answer, not a failure; a piece is sent once, never again by itself.
   * Runs as a background task. Fails with:
   * - `out_of_range`: "a part is between 1 and 67108864 bytes"
   * - `not_http`: "only http and https links can be used"
   * - `not_http`: "a redirect led to a link that is not http or https"
   * - `cancelled`: "cancelled"
   * - `connection_dropped`: "the connection dropped: {the client's text}"
   * - `disk_error`: "couldn't {open or read} {PATH}: {the system's error text}"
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
      premd5?: boolean | null | undefined;
    };
    answer: PutAnswer;
    fails: "out_of_range" | "not_http" | "cancelled" | "connection_dropped" | "disk_error";
  };
  /**
   * Reads `len` bytes of a local file from `offset` (fewer at its end).
   * Runs as a background task. Fails with:
   * - `out_of_range`: "a read is at most 67108864 bytes"
   * - `too_many_reads`: "too many reads are waiting to be taken; take the earlier ones first"
   * - `disk_error`: "couldn't {open or read} {PATH}: {the system's error text, or early eof}"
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
    fails: "out_of_range" | "too_many_reads" | "disk_error";
  };
  /**
   * Shows a file in the file manager.
   * Runs on the main loop, at once. Fails with:
   * - `not_found`: "that clip isn't where it was"
   * - `failed`: "{the system's error text}"
   */
  vn_reveal: {
    args: {
      path: string;
    };
    answer: null;
    fails: "not_found" | "failed";
  };
  /**
   * Asks the user where to save text, base64 bytes or a project's clip (with a Save dialog) and writes it there; an empty `name` probes what saving can do.
   * Runs as a background task. Fails with:
   * - `not_in_project`: "That clip isn't in this project."
   * - `nothing_to_save`: "Nothing to save."
   * - `unreadable`: "That file couldn't be read to save it."
   * - `not_found`: "That clip isn't where it was when the project was saved — put the card back and try again."
   * - `no_in_out`: "A part needs an in point and an out point."
   * - `original_clip`: "That is the original clip — choose another name. The original is never changed."
   * - `no_media_engine`: "engine_off"
   * - `disk_error`: "couldn't save it there: {the system's error text}"
   * - `disk_error`: "couldn't save the copy there: {the system's error text}"
   * - `disk_error`: "the saved file can't be read back: {the system's error text}"
   * - `channel_closed`: "channel closed"
   * - `failed`: "{the text of a failed background task}"
   */
  vn_save: {
    args: {
      name: string;
      text?: string | null | undefined;
      dataB64?: string | null | undefined;
      project?: string | null | undefined;
      /** an integer from 0 to 18446744073709551615 (exact in JavaScript up to 2^53 - 1) */
      n?: number | null | undefined;
      a?: number | null | undefined;
      b?: number | null | undefined;
      compress?: boolean | null | undefined;
    };
    answer: SaveAnswer;
    fails: "not_in_project" | "nothing_to_save" | "unreadable" | "not_found" | "no_in_out" | "original_clip" | "no_media_engine" | "disk_error" | "channel_closed" | "failed";
  };
  /**
   * Opens a downloaded file (`rel` under the download root) with its default program.
   * Runs on the main loop, at once. Fails with:
   * - `no_name`: "the file needs a name"
   * - `no_folder`: "no folder"
   * - `not_found`: "that folder isn't there"
   * - `failed`: "{the system opener's error text}"
   */
  vn_show: {
    args: {
      rel: string;
    };
    answer: null;
    fails: "no_name" | "no_folder" | "not_found" | "failed";
  };
  /**
   * Reads a clip's sound (not in this version).
   * Runs as a background task. Fails with:
   * - `not_in_this_version`: "Reading the sound here comes to Linux in a later version."
   */
  vn_sound: {
    args: {
      path: string;
      /** an integer from 0 to 4294967295 */
      channel?: number | null | undefined;
      encode?: boolean | null | undefined;
    };
    answer: never;
    fails: "not_in_this_version";
  };
  /**
   * Describes files, and the files inside folders down to `depth` levels (all levels without it).
   * Runs as a background task. Fails with:
   * - `disk_error`: "{PATH}: {the system's error text}"
   * - `failed`: "{the text of a failed background task}"
   */
  vn_stat: {
    args: {
      paths: string[];
      /** an integer from 0 to 18446744073709551615 (exact in JavaScript up to 2^53 - 1) */
      depth?: number | null | undefined;
    };
    answer: StatEntry[];
    fails: "disk_error" | "failed";
  };
  /**
   * A still frame of a clip; an empty `path` probes (one byte, 0).
   * Runs as a background task. Fails with:
   * - `no_media_engine`: "engine_off"
   * - `not_found`: "that file isn't there"
   */
  vn_still: {
    args: {
      path: string;
      at?: number | null | undefined;
    };
    answer: ArrayBuffer;
    fails: "no_media_engine" | "not_found";
  };
  /**
   * A setting, or null when it is not set; the keys of Settings have their declared type.
   * Runs on the main loop, at once.
   */
  vn_store_get: {
    args: {
      key: string;
    };
    answer: Json;
    fails: never;
  };
  /**
   * Sets a setting; a missing or null `value` removes it.
   * Runs on the main loop, at once. Fails with:
   * - `too_large`: "the settings would be larger than 16 MiB"
   * - `too_large`: "the settings file is larger than 16 MiB"
   * - `no_app_data`: "can't find the application data folder"
   * - `disk_error`: "{the system's error text}"
   */
  vn_store_set: {
    args: {
      key: string;
      value?: Json | null | undefined;
    };
    answer: null;
    fails: "too_large" | "no_app_data" | "disk_error";
  };
  /**
   * Takes the files the program was asked to open since the last call.
   * Runs on the main loop, at once.
   */
  vn_take_opened: {
    args: NoArguments;
    answer: string[];
    fails: never;
  };
  /**
   * A transcript made on this computer; an empty `path` probes.
   * Runs as a background task. Fails with:
   * - `no_media_engine`: "Transcripts made on this computer are not in this build."
   */
  vn_transcribe_local: {
    args: {
      path: string;
    };
    answer: { engine: false };
    fails: "no_media_engine";
  };
  /**
   * Fetches the local transcript model.
   * Runs as a background task. Fails with:
   * - `no_media_engine`: "Transcripts made on this computer are not in this build."
   */
  vn_transcribe_model: {
    args: NoArguments;
    answer: never;
    fails: "no_media_engine";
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
    fails: never;
  };
  /**
   * Starts an update check and answers null at once; its outcome arrives as `vn-update-checked`, whose state is "failed" also when this run checks nowhere.
   * Runs on the main loop, at once.
   */
  vn_update_check: {
    args: NoArguments;
    answer: null;
    fails: never;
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
    fails: never;
  };
  /**
   * The update that is installed and waits for a restart.
   * Runs on the main loop, at once.
   */
  vn_update_state: {
    args: NoArguments;
    answer: UpdateState | null;
    fails: never;
  };
  /**
   * The product version.
   * Runs on the main loop, at once.
   */
  vn_version: {
    args: NoArguments;
    answer: string;
    fails: never;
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
export type FailureOf<C extends CommandName> = Commands[C]["fails"] | "invalid_args" | "failed";
