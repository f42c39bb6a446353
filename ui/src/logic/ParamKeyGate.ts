import type { BoundKey } from "./paramModel.js";

/**
 * Decides when a value pushed by the plug-in may be shown. While a key is under
 * a gesture or has a change queued or in flight, pushed values are echoes of
 * the page's own backlog or would be overwritten by it: only the newest is kept
 * and handed out once the key is free, so it is neither lost (the plug-in only
 * re-sends changes) nor shown before the page's own changes have landed.
 */
export class ParamKeyGate {
  private readonly gestures = new Set<BoundKey>();
  private readonly outstanding = new Map<BoundKey, number>();
  private readonly held = new Map<BoundKey, number>();

  constructor(private readonly onRelease: (key: BoundKey, value: number) => void) {}

  isGestureActive(key: BoundKey): boolean {
    return this.gestures.has(key);
  }

  beginGesture(key: BoundKey): void {
    this.gestures.add(key);
  }

  endGesture(key: BoundKey): void {
    this.gestures.delete(key);
    this.releaseIfFree(key);
  }

  requestQueued(key: BoundKey): void {
    this.outstanding.set(key, (this.outstanding.get(key) ?? 0) + 1);
  }

  requestSettled(key: BoundKey): void {
    const left = (this.outstanding.get(key) ?? 1) - 1;
    if (left > 0) this.outstanding.set(key, left);
    else this.outstanding.delete(key);
    this.releaseIfFree(key);
  }

  isBusy(key: BoundKey): boolean {
    return this.gestures.has(key) || this.outstanding.has(key);
  }

  /** True when the value may be applied now; otherwise it is kept as the key's newest. */
  offer(key: BoundKey, value: number): boolean {
    if (!this.isBusy(key)) return true;
    this.held.set(key, value);
    return false;
  }

  private releaseIfFree(key: BoundKey): void {
    if (this.isBusy(key)) return;
    const value = this.held.get(key);
    if (value === undefined) return;
    this.held.delete(key);
    this.onRelease(key, value);
  }
}
