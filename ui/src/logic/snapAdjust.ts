import { clamp, MAPPINGS } from "./paramModel.js";

export const HISTORY_WINDOW_MS = 4000;
export const QUIET_LIMIT_DB = -18;
export const ANIMATION_MS = 200;
export const DEFAULT_TARGET_DB = 3;
const FLOOR_DB = -120;

export const SNAP_TARGETS = [
  { id: "subtle", label: "Subtle", targetDb: 1 },
  { id: "normal", label: "Normal", targetDb: 3 },
  { id: "aggressive", label: "Aggressive", targetDb: 6 },
] as const;

export type SnapKey = "inputGain" | "saturation" | "threshold";
export const SNAP_KEYS: readonly SnapKey[] = ["inputGain", "saturation", "threshold"];
export type SnapValues = Record<SnapKey, number>;

const peakOf = (record: unknown): number => {
  const peak = (record as { peak_db?: unknown } | null)?.peak_db;
  return typeof peak === "number" ? peak : FLOOR_DB;
};

/** A telemetry event's input level: the loudest channel, else the input's own peak. */
export function inputLevel(telemetry: unknown): number {
  const input = (telemetry as { input?: unknown } | null | undefined)?.input;
  const channels = (input as { channels?: unknown } | null | undefined)?.channels;
  if (Array.isArray(channels) && channels.length > 0) return Math.max(...channels.map(peakOf));
  return peakOf(input);
}

/** Input peaks of the last four seconds, oldest first. */
export class PeakHistory {
  private entries: { receivedAt: number; peakDb: number }[] = [];

  add(now: number, peakDb: number): void {
    if (Number.isFinite(peakDb)) this.entries.push({ receivedAt: now, peakDb });
    this.prune(now);
  }

  /** The largest peak within the window, at least -120 dB. */
  peak(now: number): number {
    this.prune(now);
    return this.entries.reduce((max, e) => Math.max(max, e.peakDb), FLOOR_DB);
  }

  get size(): number {
    return this.entries.length;
  }

  private prune(now: number): void {
    const oldest = now - HISTORY_WINDOW_MS;
    let drop = 0;
    while (drop < this.entries.length && this.entries[drop].receivedAt < oldest) drop++;
    if (drop > 0) this.entries.splice(0, drop);
  }
}

/**
 * Normalised Input Gain, Saturation and Threshold that bring the peak to the
 * target reduction, keeping the Saturation-to-Threshold ratio; none for quiet input.
 */
export function snapProposal(targetDb: number, peakDb: number, current: SnapValues): SnapValues | undefined {
  if (peakDb <= QUIET_LIMIT_DB) return undefined;
  const sat = MAPPINGS.saturation.toPlain(current.saturation);
  const thr = MAPPINGS.threshold.toPlain(current.threshold);
  const ratio = -thr > 0 ? sat / -thr : undefined;
  const s = clamp(Math.min(sat, targetDb), 0, 12);
  const newThr = ratio !== undefined && ratio > 0 ? clamp(-s / ratio, -24, 0) : thr;
  const input = clamp(targetDb - s - peakDb, -12, 36);
  return {
    inputGain: clamp((input + 12) / 48, 0, 1),
    saturation: clamp(s / 12, 0, 1),
    threshold: clamp((newThr + 24) / 24, 0, 1),
  };
}

export const smoothstep = (u: number): number => u * u * (3 - 2 * u);

export interface GlideDeps {
  now(): number;
  requestFrame(step: () => void): number;
  cancelFrame(handle: number): void;
  values(): SnapValues;
  store(values: SnapValues): void;
  /** Queues one value without waiting for it. */
  sendLive(key: SnapKey, value: number): void;
  /** Sends one final value and shows its reply's text. */
  sendFinal(key: SnapKey, value: number): Promise<void>;
}

/**
 * Glides Input Gain, Saturation and Threshold to a proposal in 200 ms with a
 * smoothstep, then sends the final values. A cancelled glide sends nothing
 * more, so a preset load or a knob move right after it keeps its own values.
 */
export class SnapGlide {
  private frame: number | undefined;
  private run = 0;
  private settle: (() => void) | undefined;

  constructor(private readonly deps: GlideDeps) {}

  get running(): boolean {
    return this.settle !== undefined;
  }

  start(proposal: SnapValues): Promise<void> {
    this.cancel();
    const run = this.run;
    const from = this.deps.values();
    const t0 = this.deps.now();
    return new Promise<void>((resolve) => {
      this.settle = resolve;
      const step = () => {
        this.frame = undefined;
        if (run !== this.run) return;
        const u = Math.min(1, (this.deps.now() - t0) / ANIMATION_MS);
        if (u < 1) {
          const w = smoothstep(u);
          const now = {} as SnapValues;
          for (const key of SNAP_KEYS) now[key] = from[key] + (proposal[key] - from[key]) * w;
          this.deps.store(now);
          for (const key of SNAP_KEYS) this.deps.sendLive(key, now[key]);
          this.frame = this.deps.requestFrame(step);
          return;
        }
        this.deps.store({ ...proposal });
        void this.finish(run, proposal);
      };
      this.frame = this.deps.requestFrame(step);
    });
  }

  /** Stops a running glide where it is, without its final sends. */
  cancel(): void {
    this.run++;
    if (this.frame !== undefined) this.deps.cancelFrame(this.frame);
    this.frame = undefined;
    this.complete();
  }

  private async finish(run: number, proposal: SnapValues): Promise<void> {
    for (const key of SNAP_KEYS) {
      if (run !== this.run) return;
      await this.deps.sendFinal(key, proposal[key]);
    }
    if (run === this.run) this.complete();
  }

  private complete(): void {
    const settle = this.settle;
    this.settle = undefined;
    settle?.();
  }
}
