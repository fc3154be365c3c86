import type {
  AnswerOf,
  ArgsOf,
  CommandName,
  EventName,
  FailureCode,
  FailureOf,
  Json,
  PayloadOf,
  Settings,
  StoppedByKey,
} from "./varnello-desktop.js";

export type * from "./varnello-desktop.js";

/** The arguments of a call: optional when the command needs none. */
export type CallArgs<C extends CommandName> =
  Record<string, never> extends ArgsOf<C> ? [args?: ArgsOf<C>] : [args: ArgsOf<C>];

/** A stored setting's type: the declared one for the program's keys, any JSON for the page's own. */
export type SettingValue<K extends string> = K extends keyof Settings ? NonNullable<Settings[K]> : Json;

/** The commands typed by their setting key rather than by the table alone. */
export type SettingsCommand = "vn_store_get" | "vn_store_set";

/** What a call of `command` takes after its name: its arguments, and the options of a transfer. */
export type CallOf<C extends CommandName, K extends string> = C extends "vn_store_get"
  ? [args: { key: K }]
  : C extends "vn_store_set"
    ? [args: { key: K; value?: SettingValue<K> | null | undefined }]
    : C extends StoppedByKey
      ? [args: ArgsOf<C>, options?: CallOptions]
      : CallArgs<C>;

/** The answer of a call: a setting's declared type for vn_store_get, the command's answer otherwise. */
export type AnswerFor<C extends CommandName, K extends string> = C extends "vn_store_get"
  ? SettingValue<K> | null
  : AnswerOf<C>;

export interface CallOptions {
  /** Aborting it stops the transfer under the call's `key`, which then fails with code "cancelled". */
  signal?: AbortSignal | undefined;
}

/** A failed call: `message` is the text for the user, `code` its stable name. */
export declare class DesktopError<C extends CommandName = CommandName> extends Error {
  readonly name: "DesktopError";
  readonly command: C;
  readonly code: FailureOf<C>;
}

export type { FailureCode };

export interface Desktop {
  /**
   * Calls a command. The promise resolves with its answer, or rejects with a `DesktopError` whose
   * `message` is the text for the user, such as "that file isn't there", and whose `code` names it.
   */
  invoke<C extends CommandName, K extends string = string>(command: C, ...args: CallOf<C, K>): Promise<AnswerFor<C, K>>;
  /** Calls `handler` with the payload of every such event; the returned function stops it. */
  listen<E extends EventName>(event: E, handler: (payload: PayloadOf<E>) => void): () => void;
}

/** The bridge inside the window. */
export interface PageDesktop extends Desktop {
  /** Ends the start splash: call it once the page shows something. Without it the splash stays up to 12 s. */
  ready(): void;
}

/** The commands and events inside Varnello Desktop; null in a plain browser. */
export function desktop(): PageDesktop | null;
