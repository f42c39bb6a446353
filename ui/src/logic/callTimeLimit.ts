// Every call the page waits on gets a time limit: a plug-in that never answers
// one call must not freeze the editor. The late reply, if it ever comes, is
// still there for a caller that can use it.

import type { TextTable } from "../texts/en.js";
import type { Invoke } from "./ParamChangeQueue.js";

export type CallTimeoutTexts = TextTable["callTimeouts"];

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
    /** What the user did or sees, for the error toast; null for a call whose failure the page ignores. */
    readonly description: string | null,
  ) {
    super(description ?? `${call} was not answered within ${limitMs / 1000} s.`);
    this.name = "CallTimedOut";
  }
}

/** Each call's time-out text; null where a failure changes nothing the user sees. */
const TIMEOUT_TEXTS: Record<string, keyof CallTimeoutTexts | null> = {
  init_gui_state: "parameters",
  subscribe_param_updates: "parameterUpdates",
  subscribe_custom_events: "meterUpdates",
  subscribe_backend_errors: "errorReports",
  request_gui_resize: null,
  "kestrane.get_active_preset": "activePreset",
  "kestrane.get_preset_change_snap_adjust": "autoSnap",
  "kestrane.set_preset_change_snap_adjust_settings": "autoSnapChange",
  "kestrane.get_diagnostic_settings": "diagnostics",
  "kestrane.set_diagnostic_settings": "diagnosticsChange",
  "kestrane.get_oversampling": "oversampling",
  "kestrane.set_oversampling": "oversamplingChange",
  "kestrane.generate_support_file": "supportFile",
  "kestrane.open_help_document": "helpPage",
  "kestrane.reset_telemetry_maxima": null,
};

/** The time-out text of a call by its name (parameter changes name their parameter: `paramChangeTimeoutText`). */
export function timeoutText(call: string, texts: CallTimeoutTexts): string | null {
  const key = TIMEOUT_TEXTS[call];
  return key === null ? null : texts[key ?? "other"];
}

export function paramChangeTimeoutText(paramName: string, texts: CallTimeoutTexts): string {
  return texts.paramChange.replace("{name}", paramName);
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
 * `CallTimedOut` and, when the call has a text to show, `onTimeout` hears of it.
 */
export function limitCalls(
  invoke: Invoke,
  timers: Timers,
  describe: (call: string) => string | null,
  onTimeout: (timedOut: CallTimedOut) => void = () => undefined,
): Invoke {
  return (command, args, describeCall) => {
    const call = callName(command, args);
    const limitMs = callTimeLimitMs(call);
    const reply = invoke(command, args);
    return new Promise((resolve, reject) => {
      const timer = timers.setTimer(() => {
        const timedOut = new CallTimedOut(call, limitMs, reply, describeCall?.() ?? describe(call));
        reject(timedOut);
        if (timedOut.description !== null) onTimeout(timedOut);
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
