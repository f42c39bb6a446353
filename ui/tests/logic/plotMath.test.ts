import { test } from "node:test";
import assert from "node:assert/strict";
import { curve, dB, dragTarget, followDot, handlePosition, plotRange, tickLabel, ticks, zoomIndex } from "../../src/logic/plotMath.js";

const near = (a: number, b: number, eps = 1e-6, what = "") => assert.ok(Math.abs(a - b) <= eps, `${what}: ${a} vs ${b}`);

test("zoom index, ranges, ticks and their labels", () => {
  for (const [raw, index] of [[NaN, 0], ["2", 0], [-1, 0], [2.9, 2], [7, 3], [1, 1]] as [unknown, number][]) assert.equal(zoomIndex(raw), index);
  const labels = [0, 1, 2, 3].map((i) => ticks(plotRange(i)).map(tickLabel));
  assert.deepEqual(labels, [
    ["-24", "-12", "0", "+12"],
    ["-12", "-6", "0", "+6"],
    ["-6", "-3", "0", "+3"],
    ["-3", "-1.5", "0", "+1.5"],
  ]);
  assert.equal(tickLabel(0.00001), "0");
  assert.equal(tickLabel(-0.25), "-0.3");
});

test("curves at the defining points", () => {
  const cases: [number, number, number, number, number][] = [
    // type, input dB, saturation dB, threshold dB -> output dB
    [0, -6, 6, -6, -6],
    [0, 3, 0, -3, 0],
    [1, -6, 0, -3, -6], // identity below the knee
    [1, -1, 0, -3, -1], // without saturation the knee bends into the identity
    [1, 3, 0, -3, 0], // flat above 0 dB
    [1, -12, 3, -6, -9], // lifted below the threshold
    [1, 0, 3, -12, 0],
    [2, -6, 0, -3, -6], // no saturation: identity
    [2, 0, 12, -3, 0],
    [3, -12, 3, -12, -9],
    [3, 0, 3, -12, 0],
    [3, -6, 3, -12, -4.5], // half way along the dB line from (-12, -9) to (0, 0)
  ];
  for (const [type, input, sat, thr, out] of cases) near(dB(curve(type, 10 ** (input / 20), sat, thr)), out, 1e-6, `type ${type} at ${input}`);
  near(dB(curve(2, 10 ** (-6 / 20), 12, -3)), dB(Math.tanh(3.981 * 0.501) / Math.tanh(3.981)), 1e-2, "tanh curve");
  assert.equal(dB(0), -140);
  const soft = dB(curve(1, 10 ** (-3 / 20), 3, -9));
  assert.ok(soft < 0 && soft > -6, `soft knee between knee and ceiling: ${soft}`);
});

test("handle position and drag targets", () => {
  assert.deepEqual(handlePosition(1, 0, -3, plotRange(0)), { x: -3, y: -3 });
  assert.equal(handlePosition(0, 0, -3, plotRange(0)), undefined);
  assert.deepEqual(handlePosition(2, 6, -3, plotRange(0)), { x: -24, y: -18 });
  assert.equal(handlePosition(1, 9, -12, plotRange(3)), undefined);
  assert.deepEqual(dragTarget(1, 6, 6, -3, plotRange(0)), { saturationDb: 0, thresholdDb: 0, moved: null });
  assert.deepEqual(dragTarget(1, -12, -3, -3, plotRange(0)), { saturationDb: 9, thresholdDb: -12, moved: null });
  assert.deepEqual(dragTarget(2, 0, -18, -3, plotRange(0)), { saturationDb: 6, thresholdDb: -3, moved: "saturation" });
});

test("the dot rises at once and falls at 24 dB/s", () => {
  assert.equal(followDot(-20, 0, 24, 0.05), 0);
  near(followDot(0, -120, 24, 0.05), -1.2);
  assert.equal(followDot(-1, -1.5, 24, 0.05), -1.5);
  assert.equal(followDot(-3, NaN, 24, 0.05), -3);
});
