import { test } from "node:test";
import assert from "node:assert/strict";
import { isModified, parseDbLiteral, parsePercentLiteral, presetById } from "../../src/logic/presetTable.js";
import { bindParams, readParamValues } from "../../src/logic/paramBinding.js";

test("literals parse or raise their errors", () => {
  assert.equal(parseDbLiteral(" +2 dB "), 2);
  assert.equal(parseDbLiteral("-4.5DB"), -4.5);
  assert.equal(parseDbLiteral(".5 db"), 0.5);
  assert.equal(parsePercentLiteral("35 %"), 35);
  assert.throws(() => parseDbLiteral("2 dBFS"), { message: 'Invalid dB literal: "2 dBFS"' });
  assert.throws(() => parsePercentLiteral("35"), { message: 'Invalid percent literal: "35"' });
});

test("presets convert to normalised values; unknown ids give Init; 1e-6 is the match tolerance", () => {
  const drum = presetById("drum-punch");
  assert.deepEqual(drum.values, { inputGain: 1 / 3, outputGain: 21 / 32, saturation: 5 / 12, threshold: 0.625, dryWet: 0.5 });
  assert.equal(presetById("nope").id, "initial-state");
  const init = presetById("initial-state");
  assert.equal(isModified({ ...init.values }, init), false);
  assert.equal(isModified({ ...init.values, dryWet: 1 - 0.9e-6 }, init), false);
  assert.equal(isModified({ ...init.values, dryWet: 1 - 2e-6 }, init), true);
});

test("binding takes the first record of each display name and fails without one", () => {
  const params = [
    { param_id: 1, display_name: "Input Gain", value: 0.5, text: "12.0 dB" },
    { param_id: 2, display_name: "Output Gain", value: 0.75, text: "0.0 dB" },
    { param_id: 7, display_name: "Dry/Wet", value: 1, text: "100 %" },
    { param_id: 4, display_name: "Saturation", value: 0, text: "0.0 dB" },
    { param_id: 5, display_name: "Threshold", value: 0.875, text: "-3.0 dB" },
    { param_id: 9, display_name: "Threshold", value: 0.1, text: "x" },
  ];
  const binding = bindParams(params);
  assert.ok(binding);
  assert.equal(binding.ids.threshold, 5);
  assert.equal(binding.values.inputGain, 0.5);
  assert.equal(binding.texts.inputGain, "12.0 dB");
  assert.equal(bindParams(params.filter((p) => p.display_name !== "Dry/Wet")), undefined);
  assert.equal(bindParams("nonsense"), undefined);

  const entries = readParamValues(
    {
      type: "param-values",
      values: [
        { param_id: 7, value: 0.5 },
        { param_id: 9, value: 0.5 },
        { param_id: 1, value: null },
        { param_id: 2, value: 1.5 },
      ],
    },
    binding.keyByParamId,
  );
  assert.deepEqual(entries, [
    { key: "dryWet", value: 0.5 },
    { key: "outputGain", value: 1.5 },
  ]);
  assert.deepEqual(readParamValues({ type: "other", values: [] }, binding.keyByParamId), []);
});
