// The page's only way to the plug-in: the IPC objects the bootstrap script
// injects before any page script runs.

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

export function invoke(command: string, args?: unknown): Promise<unknown> {
  if (detectFlavour() === "ondel") {
    const pageInvoke = page().invoke;
    if (typeof pageInvoke !== "function") return Promise.reject(new Error("ondel invoke not available"));
    return args === undefined ? pageInvoke(command) : pageInvoke(command, args);
  }
  return Promise.reject(new Error("No compatible WebView environment detected"));
}

export function pageChannelClass(): ChannelClass | undefined {
  const cls = page().Channel;
  return typeof cls === "function" ? cls : undefined;
}

export type { PageChannel };
