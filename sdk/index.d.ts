import type { ArgsOf, AnswerOf, CommandName, EventName, PayloadOf } from "./varnello-desktop.js";

export type * from "./varnello-desktop.js";

/** The arguments of a call: optional when the command needs none. */
export type CallArgs<C extends CommandName> =
  Record<string, never> extends ArgsOf<C> ? [args?: ArgsOf<C>] : [args: ArgsOf<C>];

export interface Desktop {
  /**
   * Calls a command. The promise resolves with its answer, or rejects with one text for the user
   * (a `Failure`), such as "that file isn't there".
   */
  invoke<C extends CommandName>(command: C, ...args: CallArgs<C>): Promise<AnswerOf<C>>;
  /** Calls `handler` with the payload of every such event; the returned function stops it. */
  listen<E extends EventName>(event: E, handler: (payload: PayloadOf<E>) => void): () => void;
}

/** The commands and events inside Varnello Desktop; null in a plain browser. */
export function desktop(): Desktop | null;
