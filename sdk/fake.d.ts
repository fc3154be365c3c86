import type { PageDesktop } from "./index.js";
import type { AnswerOf, ArgsOf, CommandName, EventName, PayloadOf } from "./varnello-desktop.js";

export type * from "./index.js";

/**
 * What a test answers a command with. To make it fail, throw its text for the user (a string or an
 * Error's message): the page gets a DesktopError with that text and the code the table gives it.
 */
export type FakeHandlers = {
  [C in CommandName]?: (args: ArgsOf<C>) => AnswerOf<C> | Promise<AnswerOf<C>>;
};

export interface FakeDesktop extends PageDesktop {
  /** Sends an event to the page's listeners, as the program would. */
  emit<E extends EventName>(event: E, payload: PayloadOf<E>): void;
  /** Every call so far, in order. */
  readonly calls: { command: CommandName; args: unknown }[];
  /** How often the page called ready(). */
  readonly readyCalls: number;
}

/**
 * A stand-in for desktop() in the site's unit tests. With `install`, it also takes the program's
 * place, so that the site's own desktop() answers it. A command without a handler fails.
 */
export function fakeDesktop(handlers?: FakeHandlers, options?: { install?: boolean }): FakeDesktop;
