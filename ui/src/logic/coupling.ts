import { clamp } from "./paramModel.js";

export type CoupledKey = "saturation" | "threshold";

/**
 * Keeps the knee point (threshold plus saturation) at or below 0 dB for the
 * Soft Knee and Linear Slope curves: the knob that was not moved gives way.
 */
export function couple(
  clipType: number,
  saturationDb: number,
  thresholdDb: number,
  moved: CoupledKey | null,
): { saturationDb: number; thresholdDb: number } {
  let s = clamp(saturationDb, 0, 12);
  let h = clamp(thresholdDb, -24, 0);
  if ((clipType === 1 || clipType === 3) && s + h > 0) {
    if (moved === "saturation") h = clamp(-s, -24, 0);
    else s = clamp(-h, 0, 12);
  }
  return { saturationDb: s, thresholdDb: h };
}
