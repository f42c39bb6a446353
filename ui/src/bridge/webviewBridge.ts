// The page's only way to the plug-in: the IPC objects the bootstrap script
// injects before any page script runs.
import { limitCalls, timeoutText, type CallTimedOut } from "../logic/callTimeLimit.js";
import { texts } from "../texts/index.js";

export type Flavour = "ondel" | "unknown";

interface PageChannel {
  id?: number;
  onmessage?: (message: unknown) => void;
  toJSON?: () => unknown;
  toIPC?: () => string;
}

type ChannelClass = new (onmessage?: (message: unknown) => void) => PageChannel;

interface BridgeWindow {
  __ONDEL_INTERNALS__?: unknown;
  invoke?: (command: string, args?: unknown) => Promise<unknown>;
  Channel?: ChannelClass;
}

const page = (): BridgeWindow => window as unknown as BridgeWindow;

export function detectFlavour(): Flavour {
  return "__ONDEL_INTERNALS__" in page() ? "ondel" : "unknown";
}

function invokeUnlimited(command: string, args?: unknown): Promise<unknown> {
  if (detectFlavour() === "ondel") {
    const pageInvoke = page().invoke;
    if (typeof pageInvoke !== "function") return Promise.reject(new Error("ondel invoke not available"));
    return args === undefined ? pageInvoke(command) : pageInvoke(command, args);
  }
  return Promise.reject(new Error("No compatible WebView environment detected"));
}

const timeoutListeners = new Set<(timedOut: CallTimedOut) => void>();

/** Hears of every awaited call that passed its time limit and has a text to show; returns the removal. */
export function onCallTimeout(listener: (timedOut: CallTimedOut) => void): () => void {
  timeoutListeners.add(listener);
  return () => timeoutListeners.delete(listener);
}

/**
 * Sends a command and waits for its reply, at most for the call's time limit;
 * an optional third argument gives the time-out's message in place of the
 * call's own.
 */
export const invoke = limitCalls(
  invokeUnlimited,
  { setTimer: (step, ms) => setTimeout(step, ms), clearTimer: (handle) => clearTimeout(handle as number) },
  (call) => timeoutText(call, texts().callTimeouts),
  (timedOut) => {
    for (const listener of timeoutListeners) listener(timedOut);
  },
);

/** Sends a command whose reply nobody waits for: its failure and its silence are ignored. */
export function post(command: string, args?: unknown): void {
  invokeUnlimited(command, args).catch(() => undefined);
}

export function pageChannelClass(): ChannelClass | undefined {
  const cls = page().Channel;
  return typeof cls === "function" ? cls : undefined;
}

export type { PageChannel };
