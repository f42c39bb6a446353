import { BOUND_KEYS, MAPPINGS, type BoundKey } from "./paramModel.js";

export interface Preset {
  id: string;
  name: string;
  values: Record<BoundKey, number>;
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

const TABLE: [id: string, name: string, literals: Literals][] = [
  ["initial-state", "Init", ["0 dB", "0 dB", "0 dB", "-3 dB", "100 %"]],
  ["gentle-peak-shave", "Gentle Peak Shave", ["+2 dB", "-6 dB", "3 dB", "-12 dB", "100 %"]],
  ["drum-punch", "Drum Bus Punch", ["+4 dB", "-4.5 dB", "5 dB", "-9 dB", "50 %"]],
  ["club-kick-impact", "Club Kick Impact", ["+12 dB", "-4 dB", "2 dB", "-4 dB", "100 %"]],
  ["snare-snap", "Snare Snap", ["+12 dB", "-6 dB", "4 dB", "-6 dB", "70 %"]],
  ["bass-fattener", "Bass Fattener", ["+10 dB", "-1 dB", "4.5 dB", "-15 dB", "35 %"]],
  ["vocal-smoother", "Vocal Smoother", ["+3 dB", "-6 dB", "4 dB", "-24 dB", "80 %"]],
  ["pre-comp-tamer", "Pre-Comp Tamer", ["+3 dB", "-6 dB", "4 dB", "-18 dB", "100 %"]],
  ["hard-slam", "Hard Slam", ["+18 dB", "-4.5 dB", "1 dB", "-3 dB", "50 %"]],
  ["master-safety", "Master Safety", ["0 dB", "-0.1 dB", "0 dB", "0 dB", "100 %"]],
];

export const PRESETS: readonly Preset[] = TABLE.map(([id, name, literals]) => {
  const values = {} as Record<BoundKey, number>;
  // The literals are listed in BOUND_KEYS order.
  BOUND_KEYS.forEach((key, i) => {
    const literal = literals[i];
    const plain = key === "dryWet" ? parsePercentLiteral(literal) : parseDbLiteral(literal);
    values[key] = MAPPINGS[key].fromPlain(plain);
  });
  return { id, name, values };
});

export const INITIAL_PRESET_ID = "initial-state";

/** The preset with that id, else "initial-state", else the first. */
export function presetById(id: unknown): Preset {
  return PRESETS.find((p) => p.id === id) ?? PRESETS.find((p) => p.id === INITIAL_PRESET_ID) ?? PRESETS[0];
}

/** Whether the values differ from the preset's by more than 1e-6 on any shown key. */
export function isModified(values: Readonly<Record<BoundKey, number>>, preset: Preset): boolean {
  return BOUND_KEYS.some((key) => !(Math.abs(values[key] - preset.values[key]) <= 1e-6));
}
