import { clamp } from "./paramModel.js";
import { curve, dB, fromDb } from "./plotMath.js";

export interface BucketReduction {
  originalDb: number;
  outputDb: number;
  liftedDb: number;
  softTopDb: number;
  softReductionDb: number;
  hardReductionDb: number;
  totalReductionDb: number;
  hardClipBoundary: boolean;
  liftedLin: number;
  outputLin: number;
}

export interface CurveSettings {
  type: number;
  saturationDb: number;
  thresholdDb: number;
}

const num = (v: unknown, fallback: number): number => (typeof v === "number" ? v : fallback);

/** The telemetry's `curve_params`, with defaults for what is missing. */
export function curveSettings(params: unknown): CurveSettings {
  const p = (typeof params === "object" && params !== null ? params : {}) as Record<string, unknown>;
  return {
    type: clamp(Math.round(num(p.clip_type, 1)), 0, 3),
    saturationDb: num(p.saturation_db, 0),
    thresholdDb: num(p.threshold_db, -6),
  };
}

/** Splits what the clipper removed from one bucket into soft and hard parts. */
export function analyseBucket(originalDb: number, settings: CurveSettings): BucketReduction {
  const { type, saturationDb, thresholdDb } = settings;
  const x = fromDb(originalDb);
  const y = curve(type, x, saturationDb, thresholdDb);
  if (type === 0) {
    const hard = x <= 1e-7 && y <= 1e-7 ? 0 : Math.max(0, dB(x) - dB(y));
    return {
      originalDb,
      outputDb: dB(y),
      liftedDb: originalDb,
      softTopDb: dB(y),
      softReductionDb: 0,
      hardReductionDb: hard,
      totalReductionDb: hard,
      hardClipBoundary: true,
      liftedLin: x,
      outputLin: y,
    };
  }
  const L = x * fromDb(saturationDb);
  const a = dB(L);
  const o = dB(y);
  const top = Math.min(a, saturationDb);
  const hardRest = Math.max(0, a - Math.max(o, saturationDb));
  const knee = type === 1 || type === 3;
  const boundary = knee && Math.abs(saturationDb + thresholdDb) <= 0.01;
  let soft: number;
  let hard: number;
  let softTop: number;
  let flag: boolean;
  if (knee && x <= fromDb(thresholdDb)) {
    [soft, hard, softTop, flag] = [0, 0, o, boundary];
  } else if (boundary) {
    [soft, hard, softTop, flag] = [0, Math.max(0, a - o), o, true];
  } else {
    [soft, hard, softTop, flag] = [Math.max(0, top - o), hardRest, top, false];
  }
  return {
    originalDb,
    outputDb: o,
    liftedDb: a,
    softTopDb: softTop,
    softReductionDb: soft,
    hardReductionDb: hard,
    totalReductionDb: soft + hard,
    hardClipBoundary: flag,
    liftedLin: L,
    outputLin: y,
  };
}

export interface ChannelReduction {
  peak: number;
  peakHard: number;
  peakSoft: number;
  rms: number;
  hardClipBoundary: boolean;
}

export const NO_REDUCTION: ChannelReduction = { peak: 0, peakHard: 0, peakSoft: 0, rms: 0, hardClipBoundary: false };

/** One channel's reduction over the buckets of one event. */
export function channelReduction(buckets: readonly BucketReduction[]): ChannelReduction {
  if (buckets.length === 0) return { ...NO_REDUCTION };
  let peak = 0;
  let peakHard = 0;
  let peakSoft = 0;
  let boundary = false;
  let lifted = 0;
  let output = 0;
  for (const b of buckets) {
    peak = Math.max(peak, b.totalReductionDb);
    peakHard = Math.max(peakHard, b.hardReductionDb);
    peakSoft = Math.max(peakSoft, b.softReductionDb);
    boundary ||= b.hardClipBoundary;
    lifted += b.liftedLin * b.liftedLin;
    output += b.outputLin * b.outputLin;
  }
  const liftedRms = Math.sqrt(lifted / buckets.length);
  const outputRms = Math.sqrt(output / buckets.length);
  const rms = liftedRms <= 1e-7 && outputRms <= 1e-7 ? 0 : Math.max(0, dB(liftedRms) - dB(outputRms));
  return { peak, peakHard, peakSoft, rms, hardClipBoundary: boundary };
}

export interface TraceBucket {
  index: number;
  originalDb: number;
}

/** The usable buckets of one `clip_trace` channel; null fields count as absent. */
export function traceBuckets(telemetry: unknown, channel: number): TraceBucket[] {
  const trace = (telemetry as { clip_trace?: { channels?: unknown } } | undefined)?.clip_trace;
  const list = Array.isArray(trace?.channels) ? (trace.channels as unknown[])[channel] : undefined;
  if (!Array.isArray(list)) return [];
  const out: TraceBucket[] = [];
  for (const entry of list) {
    if (typeof entry !== "object" || entry === null) continue;
    const e = entry as { bucket_index?: unknown; original_db?: unknown };
    if (typeof e.bucket_index !== "number" || !Number.isFinite(e.bucket_index)) continue;
    out.push({ index: e.bucket_index, originalDb: num(e.original_db, -120) });
  }
  return out;
}
