import { analyseBucket, channelReduction, curveSettings, traceBuckets, type ChannelReduction } from "./BucketReduction.js";

export interface LevelChannel {
  peak: number;
  rms: number;
  hold: number;
  maxPeak: number;
  clipped: boolean;
}

export interface ReductionChannel {
  peak: number;
  peakHard: number;
  peakSoft: number;
  rms: number;
  hold: number;
  hardClipBoundary: boolean;
}

export const LEVEL_KEYS = ["inputL", "inputR", "outputL", "outputR"] as const;
export const REDUCTION_KEYS = ["reductionL", "reductionR"] as const;
export type LevelKey = (typeof LEVEL_KEYS)[number];
export type ReductionKey = (typeof REDUCTION_KEYS)[number];
export type MeterSnapshot = Record<LevelKey, LevelChannel> & Record<ReductionKey, ReductionChannel>;

export const FLOOR_DB = -72;
const LEVEL_RATE = 24;
const HOLD_MS = 300;
const MAX_STEP_S = 0.08;
/** Without an event for this long the meters fall as if the input went silent. */
export const STALE_MS = 1000;

export function initialSnapshot(): MeterSnapshot {
  const level = (): LevelChannel => ({ peak: FLOOR_DB, rms: FLOOR_DB, hold: FLOOR_DB, maxPeak: FLOOR_DB, clipped: false });
  const reduction = (): ReductionChannel => ({ peak: 0, peakHard: 0, peakSoft: 0, rms: 0, hold: 0, hardClipBoundary: false });
  return { inputL: level(), inputR: level(), outputL: level(), outputR: level(), reductionL: reduction(), reductionR: reduction() };
}

/** The displayed meter state, with synchronous listeners and the reset-latch hook. */
export class MeterStore {
  private snapshot = initialSnapshot();
  private readonly listeners = new Set<() => void>();
  resetLatch: () => void = () => undefined;

  getSnapshot = (): MeterSnapshot => this.snapshot;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  publish(next: MeterSnapshot): void {
    this.snapshot = next;
    for (const listener of [...this.listeners]) listener();
  }
}

/** A shown value following its target at `rate` per second over dt seconds. */
export function follow(shown: number, target: unknown, rate: number, dt: number): number {
  if (typeof target !== "number" || Number.isNaN(target)) return shown;
  const t = target === -Infinity ? FLOOR_DB : target;
  if (!Number.isFinite(t)) return shown;
  if (t >= shown) return t;
  return Math.max(t, shown - rate * dt);
}

/** The reduction meter's fall rate in dB/s for a scale of `max` dB. */
export const reductionRate = (max: number): number => (3 * Math.max(1, max)) / 6;

export interface Scheduler {
  now(): number;
  requestFrame(step: (time: number) => void): unknown;
  cancelFrame(handle: unknown): void;
  setTimer(step: () => void, ms: number): unknown;
  clearTimer(handle: unknown): void;
}

type Record_ = Record<string, unknown>;
const asRecord = (v: unknown): Record_ | undefined => (typeof v === "object" && v !== null ? (v as Record_) : undefined);

/** The record of channel i of a telemetry group: its `channels` entry, or the group itself. */
export function channelRecord(group: unknown, i: number): Record_ {
  const g = asRecord(group) ?? {};
  const list = Array.isArray(g.channels) ? g.channels : [];
  return asRecord(list[i]) ?? g;
}

const numberOr = (v: unknown, fallback: number): number => (typeof v === "number" ? v : fallback);

const LEVEL_SOURCES: Record<LevelKey, [string, number]> = {
  inputL: ["input", 0],
  inputR: ["input", 1],
  outputL: ["output", 0],
  outputR: ["output", 1],
};

/**
 * Turns telemetry events into target meter values and animates the displayed
 * snapshot towards them, one animation frame at a time, only while values move.
 */
export class MeterAnimator {
  private target = initialSnapshot();
  private shown = initialSnapshot();
  private readonly holds = new Map<string, { value: number; lastRiseAt: number }>();
  private readonly latches = new Map<LevelKey, boolean>();
  private previousFrame: number | undefined;
  private frame: unknown;
  private staleTimer: unknown;
  private pendingResets = 0;

  constructor(
    private readonly store: MeterStore,
    private readonly max: () => number,
    private readonly scheduler: Scheduler,
  ) {
    for (const key of LEVEL_KEYS) this.holds.set(key, { value: FLOOR_DB, lastRiseAt: 0 });
    for (const key of REDUCTION_KEYS) this.holds.set(key, { value: 0, lastRiseAt: 0 });
    store.resetLatch = () => this.resetLatch();
  }

  onTelemetry(telemetry: unknown): void {
    const event = asRecord(telemetry) ?? {};
    const now = this.scheduler.now();
    // Maxima and latches wait for the plug-in to run a reset the user asked
    // for; events measured before it would bring the old values back.
    const holdMaxima = this.pendingResets > 0;
    for (const key of LEVEL_KEYS) {
      const [group, i] = LEVEL_SOURCES[key];
      const record = channelRecord(event[group], i);
      const t = this.target[key];
      const peak = numberOr(record.peak_db, FLOOR_DB);
      const next: LevelChannel = { ...t, peak, rms: numberOr(record.rms_db, FLOOR_DB) };
      if (!holdMaxima) {
        next.maxPeak = numberOr(record.max_peak_db, t.maxPeak);
        const latch = (this.latches.get(key) ?? false) || record.over_dbfs === true || next.maxPeak > 0;
        this.latches.set(key, latch);
        next.clipped = latch;
      }
      this.target[key] = next;
      this.raiseHold(key, peak, now);
    }
    const settings = curveSettings(event.curve_params);
    REDUCTION_KEYS.forEach((key, channel) => {
      const reduction = channelReduction(traceBuckets(event, channel).map((b) => analyseBucket(b.originalDb, settings)));
      this.target[key] = { ...reduction, hold: this.target[key].hold };
      this.raiseHold(key, reduction.peak, now);
    });
    this.armStaleTimer();
    this.requestFrame();
  }

  /** Clears the latches at once; the returned call ends the wait for the plug-in's reset. */
  beginReset(): () => void {
    this.pendingResets += 1;
    this.resetLatch();
    let done = false;
    return () => {
      if (done) return;
      done = true;
      this.pendingResets -= 1;
    };
  }

  resetLatch(): void {
    for (const key of LEVEL_KEYS) {
      this.latches.set(key, false);
      this.target[key] = { ...this.target[key], clipped: false, maxPeak: FLOOR_DB };
      this.shown[key] = { ...this.shown[key], clipped: false, maxPeak: FLOOR_DB };
    }
    this.store.publish({ ...this.shown });
  }

  dispose(): void {
    if (this.frame !== undefined) this.scheduler.cancelFrame(this.frame);
    if (this.staleTimer !== undefined) this.scheduler.clearTimer(this.staleTimer);
    this.frame = undefined;
    this.staleTimer = undefined;
  }

  private raiseHold(key: string, peak: number, now: number): void {
    const hold = this.holds.get(key)!;
    if (peak >= hold.value) {
      hold.value = peak;
      hold.lastRiseAt = now;
    }
  }

  private armStaleTimer(): void {
    if (this.staleTimer !== undefined) this.scheduler.clearTimer(this.staleTimer);
    this.staleTimer = this.scheduler.setTimer(() => {
      this.staleTimer = undefined;
      for (const key of LEVEL_KEYS) this.target[key] = { ...this.target[key], peak: FLOOR_DB, rms: FLOOR_DB };
      for (const key of REDUCTION_KEYS) this.target[key] = { ...this.target[key], peak: 0, peakHard: 0, peakSoft: 0, rms: 0 };
      this.requestFrame();
    }, STALE_MS);
  }

  private requestFrame(): void {
    if (this.frame !== undefined) return;
    this.frame = this.scheduler.requestFrame(() => {
      this.frame = undefined;
      this.step(this.scheduler.now());
    });
  }

  /** One animation frame; public for tests that drive time themselves. */
  step(now: number): void {
    const dt = this.previousFrame === undefined ? 0 : Math.min(MAX_STEP_S, Math.max(0, (now - this.previousFrame) / 1000));
    this.previousFrame = now;
    let moving = false;
    const apart = (a: number, b: number) => Math.abs(a - b) > 0.001;
    const fallHold = (key: string, shownPeak: number, rate: number) => {
      const hold = this.holds.get(key)!;
      if (now - hold.lastRiseAt > HOLD_MS) hold.value = follow(hold.value, shownPeak, rate, dt);
      return hold.value;
    };
    for (const key of LEVEL_KEYS) {
      const t = this.target[key];
      const s = this.shown[key];
      const peak = follow(s.peak, t.peak, LEVEL_RATE, dt);
      const rms = follow(s.rms, t.rms, LEVEL_RATE, dt);
      const hold = fallHold(key, peak, LEVEL_RATE);
      this.shown[key] = { peak, rms, hold, maxPeak: t.maxPeak, clipped: t.clipped };
      moving ||= apart(peak, t.peak) || apart(rms, t.rms) || apart(hold, peak);
    }
    const m = reductionRate(this.max());
    for (const key of REDUCTION_KEYS) {
      const t: ChannelReduction = this.target[key];
      const s = this.shown[key];
      const next = {
        peak: follow(s.peak, t.peak, m, dt),
        peakHard: follow(s.peakHard, t.peakHard, m, dt),
        peakSoft: follow(s.peakSoft, t.peakSoft, m, dt),
        rms: follow(s.rms, t.rms, m, dt),
        hardClipBoundary: t.hardClipBoundary,
        hold: 0,
      };
      next.hold = fallHold(key, next.peak, m);
      this.shown[key] = next;
      moving ||=
        apart(next.peak, t.peak) ||
        apart(next.peakHard, t.peakHard) ||
        apart(next.peakSoft, t.peakSoft) ||
        apart(next.rms, t.rms) ||
        apart(next.hold, next.peak);
    }
    this.store.publish({ ...this.shown });
    if (moving) this.requestFrame();
    else this.previousFrame = undefined;
  }
}
