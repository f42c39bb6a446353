import { test } from "node:test";
import assert from "node:assert/strict";
import { couple } from "../../src/logic/coupling.js";

test("the knee point stays at or below 0 dB for Soft Knee and Linear Slope only", () => {
  const cases: [number, number, number, "saturation" | "threshold" | null, number, number][] = [
    // type, saturation, threshold, moved -> saturation, threshold
    [1, 6, -3, "saturation", 6, -6],
    [1, 3, -1, "threshold", 1, -1],
    [1, 6, -3, null, 3, -3],
    [3, 6, -3, "saturation", 6, -6],
    [0, 6, -3, "saturation", 6, -3],
    [2, 6, -3, "threshold", 6, -3],
    [1, 20, -30, "saturation", 12, -24],
    [1, 12, -6, "saturation", 12, -12],
    [1, -5, 5, "threshold", 0, 0],
    [1, 2, -10, "saturation", 2, -10],
  ];
  for (const [type, s, h, moved, es, eh] of cases) {
    const r = couple(type, s, h, moved);
    assert.deepEqual([r.saturationDb + 0, r.thresholdDb + 0], [es, eh], JSON.stringify([type, s, h, moved]));
  }
});
