import { BOUND_KEYS, MAPPINGS, type BoundKey } from "./paramModel.js";

export interface Preset {
  id: string;
  name: string;
  tags: readonly string[];
  snapAdjustTargetReductionDb: number;
  values: Record<BoundKey, number>;
  oversampling: { mode: string; adaa_enabled: boolean };
}

type Literals = [inputGain: string, outputGain: string, saturation: string, threshold: string, dryWet: string];

const DB_LITERAL = /^\s*([+-]?(?:\d+\.?\d*|\.\d+))\s*dB\s*$/i;
const PERCENT_LITERAL = /^\s*([+-]?(?:\d+\.?\d*|\.\d+))\s*%\s*$/;

export function parseDbLiteral(text: string): number {
  const match = DB_LITERAL.exec(text);
  if (match === null) throw new Error(`Invalid dB literal: "${text}"`);
  return Number(match[1]);
}

export function parsePercentLiteral(text: string): number {
  const match = PERCENT_LITERAL.exec(text);
  if (match === null) throw new Error(`Invalid percent literal: "${text}"`);
  return Number(match[1]);
}

type Row = [id: string, name: string, tags: string[], targetDb: number, literals: Literals, mode: string, adaa: boolean];

const TABLE: Row[] = [
  ["initial-state", "Init", [], 0, ["0 dB", "0 dB", "0 dB", "-3 dB", "100 %"], "balanced", true],
  ["gentle-peak-shave", "Gentle Peak Shave", ["Master", "Mix Bus", "Transparent"], 2, ["+2 dB", "-6 dB", "3 dB", "-12 dB", "100 %"], "quality", true],
  ["drum-punch", "Drum Bus Punch", ["Drums", "Punchy"], 6, ["+4 dB", "-4.5 dB", "5 dB", "-9 dB", "50 %"], "balanced", true],
  ["club-kick-impact", "Club Kick Impact", ["Drums", "Punchy"], 4.5, ["+12 dB", "-4 dB", "2 dB", "-4 dB", "100 %"], "balanced", true],
  ["snare-snap", "Snare Snap", ["Drums", "Punchy"], 7, ["+12 dB", "-6 dB", "4 dB", "-6 dB", "70 %"], "balanced", true],
  ["bass-fattener", "Bass Fattener", ["Bass", "Synth", "Warm"], 4, ["+10 dB", "-1 dB", "4.5 dB", "-15 dB", "35 %"], "balanced", true],
  ["vocal-smoother", "Vocal Smoother", ["Vocal", "Transparent"], 2, ["+3 dB", "-6 dB", "4 dB", "-24 dB", "80 %"], "balanced", true],
  ["pre-comp-tamer", "Pre-Comp Tamer", ["Vocal", "Guitar", "Synth", "Transparent"], 2.5, ["+3 dB", "-6 dB", "4 dB", "-18 dB", "100 %"], "balanced", true],
  ["hard-slam", "Hard Slam", ["Drums", "Synth", "Aggressive"], 12, ["+18 dB", "-4.5 dB", "1 dB", "-3 dB", "50 %"], "balanced", true],
  ["master-safety", "Master Safety", ["Master", "Transparent"], 0, ["0 dB", "-0.1 dB", "0 dB", "0 dB", "100 %"], "off", false],
];

/** Normalised values of one row's literals, listed in BOUND_KEYS order. */
export function literalValues(literals: readonly string[]): Record<BoundKey, number> {
  const values = {} as Record<BoundKey, number>;
  BOUND_KEYS.forEach((key, i) => {
    const literal = literals[i];
    const plain = key === "dryWet" ? parsePercentLiteral(literal) : parseDbLiteral(literal);
    values[key] = MAPPINGS[key].fromPlain(plain);
  });
  return values;
}

export const PRESETS: readonly Preset[] = TABLE.map(([id, name, tags, targetDb, literals, mode, adaa]) => ({
  id,
  name,
  tags,
  snapAdjustTargetReductionDb: targetDb,
  values: literalValues(literals),
  oversampling: { mode, adaa_enabled: adaa },
}));

export const INITIAL_PRESET_ID = "initial-state";

/** The preset with that id, else "initial-state", else the first. */
export function presetById(id: unknown): Preset {
  return PRESETS.find((p) => p.id === id) ?? PRESETS.find((p) => p.id === INITIAL_PRESET_ID) ?? PRESETS[0];
}

/** Whether the values differ from the preset's by more than 1e-6 on any shown key. */
export function isModified(values: Readonly<Record<BoundKey, number>>, preset: Preset): boolean {
  return BOUND_KEYS.some((key) => !(Math.abs(values[key] - preset.values[key]) <= 1e-6));
}

/** The preset d steps from the active one, wrapping at both ends; an unknown id starts from an end. */
export function steppedPreset(activeId: string, d: 1 | -1): Preset {
  const i = PRESETS.findIndex((p) => p.id === activeId);
  if (i < 0) return d > 0 ? PRESETS[0] : PRESETS[PRESETS.length - 1];
  return PRESETS[(i + d + PRESETS.length) % PRESETS.length];
}
