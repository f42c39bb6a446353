import { test } from "node:test";
import assert from "node:assert/strict";
import { clipTypeIndex, fallbackText, MAPPINGS } from "../../src/logic/paramModel.js";

test("mappings clamp both ways and give the fallback texts", () => {
  const cases: [keyof typeof MAPPINGS, number, number, string][] = [
    ["inputGain", 0.25, 0, "0.0 dB"],
    ["inputGain", 0.75, 24, "24.0 dB"],
    ["inputGain", 1.5, 36, "36.0 dB"],
    ["outputGain", 0.75, 0, "0.0 dB"],
    ["outputGain", -1, -36, "-36.0 dB"],
    ["saturation", 0.5, 6, "6.0 dB"],
    ["threshold", 0.875, -3, "-3.0 dB"],
    ["threshold", 0, -24, "-24.0 dB"],
    ["dryWet", 1, 100, "100 %"],
    ["dryWet", 0.005, 0.5, "1 %"],
  ];
  for (const [key, v, plain, text] of cases) {
    assert.equal(MAPPINGS[key].toPlain(v), plain, `${key} ${v}`);
    assert.equal(fallbackText(key, v), text, `${key} ${v}`);
  }
  assert.equal(MAPPINGS.inputGain.fromPlain(40), 1);
  assert.equal(MAPPINGS.outputGain.fromPlain(12), 1);
  assert.equal(MAPPINGS.dryWet.fromPlain(0.5), 0.005);
  assert.equal(MAPPINGS.threshold.fromPlain(-30), 0);
});

test("a value just below zero shows as 0.0 dB, not -0.0 dB", () => {
  assert.equal(fallbackText("inputGain", 0.25 - 1e-6), "0.0 dB");
});

test("the clip type index rounds and clamps", () => {
  const cases: [number, number][] = [[1 / 3, 1], [0, 0], [1, 3], [0.5, 2], [-1, 0], [2, 3]];
  for (const [v, index] of cases) assert.equal(clipTypeIndex(v), index, String(v));
});
