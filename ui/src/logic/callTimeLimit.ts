// Every call the page waits on gets a time limit: a plug-in that never answers
// one call must not freeze the editor. The late reply, if it ever comes, is
// still there for a caller that can use it.

import type { Invoke } from "./ParamChangeQueue.js";

export interface Timers {
  setTimer(step: () => void, ms: number): unknown;
  clearTimer(handle: unknown): void;
}

export const CALL_TIME_LIMIT_MS = 5000;
/** The plug-in builds the support archive (logs, crash reports) before it answers. */
export const SUPPORT_FILE_TIME_LIMIT_MS = 60000;
/** The plug-in starts the system's handler for the help page before it answers. */
export const HELP_DOCUMENT_TIME_LIMIT_MS = 15000;

/** The rejection of a call whose reply did not come in time. */
export class CallTimedOut extends Error {
  constructor(
    readonly call: string,
    readonly limitMs: number,
    /** Settles when (if ever) the plug-in does answer. */
    readonly late: Promise<unknown>,
  ) {
    super(`The plug-in did not answer ${call} within ${limitMs / 1000} s.`);
    this.name = "CallTimedOut";
  }
}

/** The name a call is known by: the device command's type for "execute_device_command". */
export function callName(command: string, args?: unknown): string {
  if (command !== "execute_device_command") return command;
  const type = (args as { request?: { command?: { type?: unknown } } } | undefined)?.request?.command?.type;
  return typeof type === "string" ? type : command;
}

export function callTimeLimitMs(call: string): number {
  if (call === "kestrane.generate_support_file") return SUPPORT_FILE_TIME_LIMIT_MS;
  if (call === "kestrane.open_help_document") return HELP_DOCUMENT_TIME_LIMIT_MS;
  return CALL_TIME_LIMIT_MS;
}

/**
 * Wraps an invoke so each call settles within its time limit: a reply or
 * failure that comes first passes through; otherwise the call rejects with
 * `CallTimedOut` and `onTimeout` hears of it.
 */
export function limitCalls(invoke: Invoke, timers: Timers, onTimeout: (timedOut: CallTimedOut) => void = () => undefined): Invoke {
  return (command, args) => {
    const call = callName(command, args);
    const limitMs = callTimeLimitMs(call);
    const reply = invoke(command, args);
    return new Promise((resolve, reject) => {
      const timer = timers.setTimer(() => {
        const timedOut = new CallTimedOut(call, limitMs, reply);
        reject(timedOut);
        onTimeout(timedOut);
      }, limitMs);
      reply.then(
        (value) => {
          timers.clearTimer(timer);
          resolve(value);
        },
        (failure) => {
          timers.clearTimer(timer);
          reject(failure);
        },
      );
    });
  };
}
