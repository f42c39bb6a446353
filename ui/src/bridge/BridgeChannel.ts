import { detectFlavour, pageChannelClass, type PageChannel } from "./webviewBridge.js";

type Handler = (message: unknown) => void;

const RETRY_MS = 100;
const log = (...parts: unknown[]) => console.log("[webview-bridge]", ...parts);
const logError = (...parts: unknown[]) => console.error("[webview-bridge]", ...parts);
const logWarn = (...parts: unknown[]) => console.warn("[webview-bridge]", ...parts);

/**
 * One page-side channel, created as soon as the bootstrap's `Channel` class is
 * there (retrying once after 100 ms). Its JSON form is the reference a
 * subscription command expects.
 */
export class BridgeChannel {
  private channel: PageChannel | undefined;
  private handler: Handler | undefined;
  private readonly pendingReference = `__CHANNEL__:pending_${Math.random().toString(36).slice(2, 11)}`;

  constructor(handler?: Handler) {
    this.handler = handler;
    log("Channel constructor called");
    log("Environment detection:", {
      hasOndelInternals: "__ONDEL_INTERNALS__" in window,
      hasChannel: pageChannelClass() !== undefined,
    });
    const flavour = detectFlavour();
    log("Detected environment:", flavour);
    if (flavour === "ondel") {
      if (!this.tryCreate()) this.retryOndel("ondel channel created after retry");
      return;
    }
    setTimeout(() => {
      const again = detectFlavour();
      log("Retry environment detection:", again);
      if (again === "ondel") {
        if (this.tryCreate()) log("ondel channel created in retry");
        else this.retryOndel("ondel channel created after retry");
      } else {
        logError("No compatible WebView environment detected after retry");
      }
    }, RETRY_MS);
  }

  set onmessage(handler: Handler) {
    this.handler = handler;
    if (this.channel !== undefined) {
      log("Setting onmessage on existing channel");
      this.channel.onmessage = handler;
    } else {
      log("Channel not yet initialized, storing onmessage for later");
    }
  }

  toJSON(): unknown {
    const channel = this.channel;
    if (channel === undefined) {
      logWarn("toJSON called before channel initialization");
      return this.pendingReference;
    }
    if (typeof channel.toJSON === "function") return channel.toJSON();
    if (typeof channel.id === "number") return `__CHANNEL__:${channel.id}`;
    if (typeof channel.toIPC === "function") return channel.toIPC();
    throw new Error("Channel not properly initialized");
  }

  private tryCreate(): boolean {
    const Channel = pageChannelClass();
    if (Channel === undefined) return false;
    this.channel = new Channel(this.handler);
    return true;
  }

  private retryOndel(createdMessage: string): void {
    setTimeout(() => {
      if (this.tryCreate()) log(createdMessage);
      else logError("ondel Channel not available after retry");
    }, RETRY_MS);
  }
}
