// Failures as the kit hands them to the page: an Error whose message is the text for the user and
// whose code is a stable name from the command table (failures.js), so a page never compares texts.
import { failures } from "./failures.js";

export class DesktopError extends Error {
  constructor(command, text) {
    super(text);
    this.name = "DesktopError";
    this.command = command;
    this.code = codeOf(command, text);
  }
}

export function codeOf(command, text) {
  if (text.startsWith("invalid args "))
    return "invalid_args";
  for (const [code, pattern] of failures[command] ?? [])
    if (pattern.test(text))
      return code;
  return "failed";
}

// What a call's rejection becomes: a failure text turns into a DesktopError, anything else (an Error
// of the kit's own, say) stays as it is.
export function asFailure(command, reason) {
  return typeof reason === "string" ? new DesktopError(command, reason) : reason;
}
