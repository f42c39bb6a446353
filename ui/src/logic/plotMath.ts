import { clamp } from "./paramModel.js";

/** The four dB ranges the plot, the waveform view and the label column share. */
export const PLOT_RANGES: readonly { minDb: number; maxDb: number }[] = [
  { minDb: -24, maxDb: 12 },
  { minDb: -12, maxDb: 6 },
  { minDb: -6, maxDb: 3 },
  { minDb: -3, maxDb: 1.5 },
];

/** The lowest level any range shows: below it the live dot is drawn in none. */
export const LOWEST_SHOWN_DB = Math.min(...PLOT_RANGES.map((r) => r.minDb));

export function zoomIndex(index: unknown): number {
  if (typeof index !== "number" || !Number.isFinite(index)) return 0;
  return clamp(Math.trunc(index), 0, PLOT_RANGES.length - 1);
}

export function plotRange(index: unknown): { minDb: number; maxDb: number } {
  return PLOT_RANGES[zoomIndex(index)]!;
}

export function ticks(range: { minDb: number; maxDb: number }): number[] {
  const d = (range.maxDb - range.minDb) / 3;
  return [range.minDb, range.minDb + d, range.minDb + 2 * d, range.maxDb];
}

export function tickLabel(v: number): string {
  if (Math.abs(v) < 0.0001) return "0";
  const text = Number.isInteger(v) ? String(v) : v.toFixed(1);
  return v > 0 ? `+${text}` : text;
}

export function dB(z: number): number {
  return z > 1e-7 ? 20 * Math.log10(z) : -140;
}

export const fromDb = (db: number): number => 10 ** (db / 20);

/** The clipper's static curve for a linear input amplitude x >= 0. */
export function curve(type: number, x: number, saturationDb: number, thresholdDb: number): number {
  if (x > 1) return 1;
  const S = fromDb(saturationDb);
  const T = fromDb(thresholdDb);
  switch (type) {
    case 0:
      return Math.min(x, 1);
    case 2:
      return S <= 1.0001 ? x : Math.tanh(S * x) / Math.tanh(S);
    case 3: {
      if (x <= T) return Math.min(S * x, 1);
      const i = dB(T);
      const k = dB(T * S);
      if (k >= -0.0001 || T >= 0.9999) return 1;
      const s = (0 - k) / Math.max(1e-6, 0 - i);
      return Math.min(fromDb(k + s * (dB(x) - i)), 1);
    }
    default: {
      if (x <= T) return Math.min(S * x, 1);
      const K = T * S;
      if (K >= 0.9999 || T >= 0.9999) return 1;
      const a = (S * (1 - T)) / (1 - K);
      const u = (x - T) / (1 - T);
      return Math.min(1 - (1 - K) * (1 - u) ** a, 1);
    }
  }
}

export interface PlotArea {
  left: number;
  right: number;
  top: number;
  bottom: number;
}

export function plotArea(width: number, height: number, ratio: number, yLabels: boolean): PlotArea {
  return { left: yLabels ? 40 * ratio : 0, right: width - 18 * ratio, top: 18 * ratio, bottom: height - 34 * ratio };
}

const fraction = (v: number, range: { minDb: number; maxDb: number }) => clamp((v - range.minDb) / (range.maxDb - range.minDb), 0, 1);

export const xOf = (v: number, area: PlotArea, range: { minDb: number; maxDb: number }) =>
  area.left + (area.right - area.left) * fraction(v, range);
export const yOf = (v: number, area: PlotArea, range: { minDb: number; maxDb: number }) =>
  area.bottom - (area.bottom - area.top) * fraction(v, range);
export const dbOfX = (x: number, area: PlotArea, range: { minDb: number; maxDb: number }) =>
  range.minDb + ((x - area.left) / (area.right - area.left)) * (range.maxDb - range.minDb);
export const dbOfY = (y: number, area: PlotArea, range: { minDb: number; maxDb: number }) =>
  range.minDb + ((area.bottom - y) / (area.bottom - area.top)) * (range.maxDb - range.minDb);

/** The handle's (input dB, output dB), or undefined when it has none or it lies outside the range. */
export function handlePosition(
  type: number,
  saturationDb: number,
  thresholdDb: number,
  range: { minDb: number; maxDb: number },
): { x: number; y: number } | undefined {
  let point: { x: number; y: number };
  if (type === 0) return undefined;
  if (type === 2) point = { x: range.minDb, y: range.minDb + saturationDb };
  else point = { x: thresholdDb, y: thresholdDb + saturationDb };
  const inside = (v: number) => v >= range.minDb && v <= range.maxDb;
  return inside(point.x) && inside(point.y) ? point : undefined;
}

/** Where a handle drag to (input dB, output dB) puts saturation and threshold. */
export function dragTarget(
  type: number,
  inputDb: number,
  outputDb: number,
  thresholdDb: number,
  range: { minDb: number; maxDb: number },
): { saturationDb: number; thresholdDb: number; moved: "saturation" | null } {
  if (type === 2) return { saturationDb: Math.max(0, outputDb - range.minDb), thresholdDb, moved: "saturation" };
  const threshold = clamp(inputDb, -24, 0);
  let saturation = clamp(outputDb - threshold, 0, 12);
  if (threshold + saturation > 0) saturation = 0 - threshold;
  return { saturationDb: saturation, thresholdDb: threshold, moved: null };
}

/** A shown level following its target: rises at once, falls at most `rate` dB/s. */
export function followDot(shown: number, target: number, rate: number, dt: number): number {
  if (!Number.isFinite(target)) return shown;
  if (target >= shown) return target;
  return Math.max(target, shown - rate * dt);
}
