/** The five parameters the page shows, plus the curve type it draws with. */
export type BoundKey = "inputGain" | "outputGain" | "saturation" | "threshold" | "dryWet";
export type ParamKey = BoundKey | "clipType";

export const BOUND_KEYS: readonly BoundKey[] = ["inputGain", "outputGain", "saturation", "threshold", "dryWet"];

export const DISPLAY_NAMES: Record<BoundKey, string> = {
  inputGain: "Input Gain",
  outputGain: "Output Gain",
  saturation: "Saturation",
  threshold: "Threshold",
  dryWet: "Dry/Wet",
};

export type ParamValues = Record<ParamKey, number>;

export const DEFAULT_VALUES: Readonly<ParamValues> = {
  inputGain: 0.25,
  outputGain: 0.75,
  saturation: 0,
  threshold: 0.875,
  dryWet: 1,
  clipType: 1 / 3,
};

export const clamp = (v: number, lo: number, hi: number): number => Math.min(hi, Math.max(lo, v));
const unit = (v: number): number => clamp(v, 0, 1);

interface Mapping {
  toPlain(v: number): number;
  fromPlain(plain: number): number;
}

const linear = (offset: number, span: number): Mapping => ({
  toPlain: (v) => offset + span * unit(v),
  fromPlain: (plain) => unit((plain - offset) / span),
});

export const MAPPINGS: Record<BoundKey, Mapping> = {
  inputGain: linear(-12, 48),
  outputGain: linear(-36, 48),
  saturation: linear(0, 12),
  threshold: linear(-24, 24),
  dryWet: linear(0, 100),
};

export const CLIP_TYPE_SOFT_KNEE = 1;

/** Curve type index 0..3 (Hard Clip, Soft Knee, Curve, Linear Slope). */
export function clipTypeIndex(v: number): number {
  return clamp(Math.round(3 * unit(v)), 0, 3);
}

/** The text shown under a knob when the plug-in gave none. */
export function fallbackText(key: BoundKey, v: number): string {
  const plain = MAPPINGS[key].toPlain(v);
  const text = key === "dryWet" ? plain.toFixed(0) : plain.toFixed(1);
  // A value just below zero rounds to "-0.0"; show it as zero.
  const shown = Number(text) === 0 ? text.replace("-", "") : text;
  return key === "dryWet" ? `${shown} %` : `${shown} dB`;
}
