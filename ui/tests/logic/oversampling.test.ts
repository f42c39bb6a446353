import { test } from "node:test";
import assert from "node:assert/strict";
import { applyState, failureText, OversamplingModel, readResult } from "../../src/logic/OversamplingModel.js";

const METADATA = {
  modes: [
    { value: "off", label: "OFF (1x)" },
    { value: "balanced", label: "BALANCED (4x)" },
  ],
  custom_factors: [2, 8, 32, 64, 128, 256],
  filter_orders: [6, 8, 10, 12],
  default_state: { mode: "balanced", custom_factor: 8, effective_factor: 4, filter_order: 8, adaa_enabled: true },
};

test("reading results and applying states", () => {
  assert.equal(readResult({ mode: "off" }).metadata, undefined);
  assert.deepEqual(readResult({ mode: "off" }).state, { mode: "off" });
  assert.deepEqual(readResult({ other: 1 }), { state: undefined, metadata: undefined });
  const cases: [Record<string, unknown> | undefined, unknown][] = [
    [{ mode: "quality", custom_factor: 3, effective_factor: 16, filter_order: 10, adaa_enabled: false }, { mode: "quality", custom_factor: 8, effective_factor: 16, filter_order: 10, adaa_enabled: false }],
    [{ mode: "", custom_factor: 32.2, effective_factor: 0, filter_order: 7 }, { mode: "balanced", custom_factor: 32, effective_factor: 4, filter_order: 8, adaa_enabled: true }],
    [undefined, METADATA.default_state],
  ];
  for (const [state, expected] of cases) assert.deepEqual(applyState(state, METADATA), expected);
  assert.equal(applyState(undefined, undefined), undefined);
  assert.deepEqual(applyState({ mode: "", custom_factor: 3, effective_factor: 0, filter_order: 7.4 }, undefined), { mode: "off", custom_factor: 3, effective_factor: 3, filter_order: 7, adaa_enabled: false });
  assert.equal(failureText(new Error("boom")), "boom");
  assert.equal(failureText({ a: 1 }), '{"a":1}');
});

function fakePlugin(state: Record<string, unknown>) {
  const sent: Record<string, unknown>[] = [];
  let release: (() => void)[] = [];
  let hold = false;
  const command = async (c: Record<string, unknown>) => {
    sent.push(c);
    if (hold) await new Promise<void>((r) => release.push(r));
    if (c.type === "kestrane.set_oversampling") {
      if (c.mode === "custom") throw new Error("CUSTOM oversampling is not available in Kestrane");
      Object.assign(state, { mode: c.mode, custom_factor: c.custom_factor, filter_order: c.filter_order, adaa_enabled: c.adaa_enabled });
    }
    return { ok: true, result: { state: { ...state }, metadata: METADATA } };
  };
  return {
    sent,
    command,
    hold: (on: boolean) => (hold = on),
    releaseAll: () => {
      const r = release;
      release = [];
      r.forEach((f) => f());
    },
  };
}

test("a factor of 3 shows 8 and is sent as 8", async () => {
  const plugin = fakePlugin({ mode: "off", custom_factor: 3, effective_factor: 1, filter_order: 8, adaa_enabled: true });
  const model = new OversamplingModel(plugin.command);
  await model.loadOnce();
  await model.loadOnce();
  assert.equal(plugin.sent.length, 1);
  assert.equal(model.state?.custom_factor, 8);
  await model.setOversampling({ mode: "balanced" });
  assert.deepEqual(plugin.sent[1], { type: "kestrane.set_oversampling", mode: "balanced", custom_factor: 8, filter_order: 8, adaa_enabled: true });
});

test("nothing is sent without metadata", async () => {
  const model = new OversamplingModel(async () => {
    throw new Error("no");
  });
  await model.loadOnce();
  assert.equal(model.error, "Oversampling state is unavailable");
  await model.setOversampling({ mode: "off" });
  assert.equal(model.error, "Unsupported custom factor");
});

test("a refused change shows the plug-in's message over its actual state", async () => {
  const plugin = fakePlugin({ mode: "off", custom_factor: 8, effective_factor: 1, filter_order: 8, adaa_enabled: true });
  const model = new OversamplingModel(plugin.command);
  await model.loadOnce();
  await model.setOversampling({ mode: "custom" });
  assert.equal(model.error, "Oversampling setting was not applied: CUSTOM oversampling is not available in Kestrane");
  assert.equal(model.state?.mode, "off");
  assert.equal(plugin.sent.at(-1)?.type, "kestrane.get_oversampling");
});

test("two quick changes go out one after another and the second keeps the first", async () => {
  const plugin = fakePlugin({ mode: "off", custom_factor: 8, effective_factor: 1, filter_order: 8, adaa_enabled: true });
  const model = new OversamplingModel(plugin.command);
  await model.loadOnce();
  plugin.hold(true);
  const first = model.setOversampling({ mode: "balanced" });
  const second = model.setOversampling({ adaa_enabled: false });
  await new Promise((r) => setTimeout(r, 10));
  assert.equal(plugin.sent.length, 2, "the second waits for the first reply");
  plugin.hold(false);
  plugin.releaseAll();
  await Promise.all([first, second]);
  assert.deepEqual(plugin.sent[2], { type: "kestrane.set_oversampling", mode: "balanced", custom_factor: 8, filter_order: 8, adaa_enabled: false });
  assert.equal(model.state?.mode, "balanced");
  assert.equal(model.state?.adaa_enabled, false);
});
