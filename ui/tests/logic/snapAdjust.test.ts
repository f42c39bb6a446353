import { test } from "node:test";
import assert from "node:assert/strict";
import { MAPPINGS } from "../../src/logic/paramModel.js";
import { PRESETS, steppedPreset } from "../../src/logic/presetTable.js";
import { inputLevel, PeakHistory, SnapGlide, snapProposal, type SnapKey, type SnapValues } from "../../src/logic/snapAdjust.js";

const norm = (inputDb: number, satDb: number, thrDb: number): SnapValues => ({
  inputGain: MAPPINGS.inputGain.fromPlain(inputDb),
  saturation: MAPPINGS.saturation.fromPlain(satDb),
  threshold: MAPPINGS.threshold.fromPlain(thrDb),
});
const close = (actual: SnapValues | undefined, expected: SnapValues, label: string) => {
  assert.ok(actual !== undefined, label);
  for (const key of Object.keys(expected) as SnapKey[]) assert.ok(Math.abs(actual[key] - expected[key]) < 1e-12, `${label} ${key}`);
};

test("proposals: ratio kept, Saturation never grows, no ratio at 0 dB, quiet input skipped", () => {
  const cases: [label: string, target: number, peak: number, sat: number, thr: number, expected: [number, number, number] | undefined][] = [
    ["-10 dBFS example", 3, -10, 4, -18, [10, 3, -13.5]],
    ["target above Saturation", 6, -6, 1, -3, [6 - 1 + 6, 1, -3]],
    ["Threshold 0 dB keeps 0 dB", 3, -6, 2, 0, [3 - 2 + 6, 2, 0]],
    ["Saturation 0 keeps the Threshold", 3, -6, 0, -9, [9, 0, -9]],
    ["Input Gain clamps at +36 dB", 12, -17.9, 0, -3, [29.9, 0, -3]],
    ["-18 dBFS exactly is skipped", 3, -18, 4, -18, undefined],
    ["empty history (-120) is skipped", 3, -120, 4, -18, undefined],
  ];
  for (const [label, target, peak, sat, thr, expected] of cases) {
    const proposal = snapProposal(target, peak, norm(0, sat, thr));
    if (expected === undefined) assert.equal(proposal, undefined, label);
    else close(proposal, norm(...expected), label);
  }
});

test("history keeps four seconds of finite peaks and reads the loudest channel", () => {
  const h = new PeakHistory();
  h.add(0, -3);
  h.add(1000, Number.NaN);
  h.add(2000, -20);
  assert.equal(h.size, 2);
  assert.equal(h.peak(4000), -3);
  assert.equal(h.peak(4001), -20, "the entry from 0 ms is older than 4000 ms");
  assert.equal(h.size, 1);
  assert.equal(h.peak(10000), -120);
  assert.equal(inputLevel({ input: { channels: [{ peak_db: -9 }, {}], peak_db: 0 } }), -9);
  assert.equal(inputLevel({ input: { channels: [], peak_db: -4 } }), -4);
  assert.equal(inputLevel({ input: {} }), -120);
  assert.equal(inputLevel(undefined), -120);
});

test("stepping wraps at both ends and starts from an end for an unknown id", () => {
  assert.equal(steppedPreset("master-safety", 1).id, "initial-state");
  assert.equal(steppedPreset("initial-state", -1).id, "master-safety");
  assert.equal(steppedPreset("drum-punch", 1).id, "club-kick-impact");
  assert.equal(steppedPreset("gone", 1).id, PRESETS[0].id);
  assert.equal(steppedPreset("gone", -1).id, PRESETS[9].id);
});

function glideFixture() {
  let now = 0;
  let frames: (() => void)[] = [];
  const stored: SnapValues[] = [];
  const live: [SnapKey, number][] = [];
  const finals: [SnapKey, number][] = [];
  let current = norm(0, 0, -3);
  const glide = new SnapGlide({
    now: () => now,
    requestFrame: (step) => frames.push(step),
    cancelFrame: () => {
      frames = [];
    },
    values: () => current,
    store: (v) => {
      current = v;
      stored.push(v);
    },
    sendLive: (key, value) => live.push([key, value]),
    sendFinal: async (key, value) => {
      finals.push([key, value]);
    },
  });
  const frameAt = (t: number) => {
    now = t;
    const run = frames;
    frames = [];
    run.forEach((f) => f());
  };
  return { glide, frameAt, stored, live, finals, get current() { return current; } };
}

test("a glide follows the smoothstep, sends three values a frame and the final ones in order", async () => {
  const f = glideFixture();
  const target = { inputGain: 1, saturation: 0.5, threshold: 0.25 };
  const start = f.current;
  const done = f.glide.start(target);
  f.frameAt(50);
  const w = 0.25 * 0.25 * (3 - 0.5);
  assert.ok(Math.abs(f.stored[0].inputGain - (start.inputGain + (1 - start.inputGain) * w)) < 1e-12);
  assert.deepEqual(f.live.map(([k]) => k), ["inputGain", "saturation", "threshold"]);
  f.frameAt(200);
  await done;
  assert.deepEqual(f.finals, [["inputGain", 1], ["saturation", 0.5], ["threshold", 0.25]]);
  assert.equal(f.glide.running, false);
});

test("a cancelled glide stops where it is and sends no final values", async () => {
  const f = glideFixture();
  const done = f.glide.start({ inputGain: 1, saturation: 0.5, threshold: 0.25 });
  f.frameAt(100);
  f.glide.cancel();
  await done;
  f.frameAt(300);
  assert.equal(f.live.length, 3);
  assert.deepEqual(f.finals, []);
});
