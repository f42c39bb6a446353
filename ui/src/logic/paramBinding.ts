import { BOUND_KEYS, DEFAULT_VALUES, DISPLAY_NAMES, type BoundKey, type ParamValues } from "./paramModel.js";

export interface ParamBinding {
  ids: Record<BoundKey, number>;
  keyByParamId: Map<number, BoundKey>;
  values: ParamValues;
  texts: Partial<Record<BoundKey, string>>;
}

interface ParamRecord {
  param_id?: unknown;
  display_name?: unknown;
  value?: unknown;
  text?: unknown;
}

/**
 * Binds the five shown parameters to the plug-in's list by exact display name
 * (the first record of each name); undefined when any of them is missing.
 */
export function bindParams(params: unknown): ParamBinding | undefined {
  const records: ParamRecord[] = Array.isArray(params)
    ? params.filter((p): p is ParamRecord => typeof p === "object" && p !== null)
    : [];
  const ids = {} as Record<BoundKey, number>;
  const keyByParamId = new Map<number, BoundKey>();
  const values: ParamValues = { ...DEFAULT_VALUES };
  const texts: Partial<Record<BoundKey, string>> = {};
  for (const key of BOUND_KEYS) {
    const record = records.find((r) => r.display_name === DISPLAY_NAMES[key]);
    if (record === undefined) return undefined;
    const id = Number(record.param_id);
    ids[key] = id;
    keyByParamId.set(id, key);
    values[key] = Number(record.value);
    if (typeof record.text === "string") texts[key] = record.text;
  }
  return { ids, keyByParamId, values, texts };
}

/** Entries of a "param-values" message for the bound keys, in message order. */
export function readParamValues(
  message: unknown,
  keyByParamId: ReadonlyMap<number, BoundKey>,
): { key: BoundKey; value: number }[] {
  if (typeof message !== "object" || message === null) return [];
  const m = message as { type?: unknown; values?: unknown };
  if (m.type !== "param-values" || !Array.isArray(m.values)) return [];
  const entries: { key: BoundKey; value: number }[] = [];
  for (const entry of m.values) {
    if (typeof entry !== "object" || entry === null) continue;
    // A value the plug-in could not write as a number arrives as null.
    const raw = (entry as { value?: unknown }).value;
    const value = typeof raw === "number" ? raw : Number.NaN;
    const key = keyByParamId.get(Number((entry as { param_id?: unknown }).param_id));
    if (!Number.isFinite(value) || key === undefined) continue;
    entries.push({ key, value });
  }
  return entries;
}
