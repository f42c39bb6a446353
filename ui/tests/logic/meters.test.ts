import { test } from "node:test";
import assert from "node:assert/strict";
import { analyseBucket, channelReduction, curveSettings, traceBuckets } from "../../src/logic/BucketReduction.js";
import { follow, MeterAnimator, MeterStore, reductionRate, STALE_MS, type Scheduler } from "../../src/logic/MeterStore.js";
import { WaveformModel } from "../../src/logic/WaveformModel.js";

const near = (a: number, b: number, eps = 1e-6, what = "") => assert.ok(Math.abs(a - b) <= eps, `${what}: ${a} vs ${b}`);

test("bucket reduction, one case per branch", () => {
  const hard = analyseBucket(6, { type: 0, saturationDb: 0, thresholdDb: -3 });
  near(hard.hardReductionDb, 6);
  assert.equal(hard.hardClipBoundary, true);
  const silent = analyseBucket(-120, { type: 0, saturationDb: 0, thresholdDb: -3 });
  assert.equal(silent.totalReductionDb, 0);

  const below = analyseBucket(-12, { type: 1, saturationDb: 3, thresholdDb: -6 });
  assert.deepEqual([below.softReductionDb, below.hardReductionDb, below.hardClipBoundary], [0, 0, false]);
  near(below.liftedDb, -9);

  const boundary = analyseBucket(0, { type: 1, saturationDb: 3, thresholdDb: -3 });
  assert.equal(boundary.softReductionDb, 0);
  near(boundary.hardReductionDb, 3);
  assert.equal(boundary.hardClipBoundary, true);

  const split = analyseBucket(3, { type: 1, saturationDb: 3, thresholdDb: -9 });
  near(split.softReductionDb, 3 - split.outputDb);
  near(split.hardReductionDb, 3);
  near(split.totalReductionDb, split.softReductionDb + split.hardReductionDb);
  assert.equal(split.hardClipBoundary, false);

  const curveType = analyseBucket(-3, { type: 2, saturationDb: 6, thresholdDb: -3 });
  assert.ok(curveType.softReductionDb > 0 && curveType.hardReductionDb === 0);
});

test("per-event channel reduction and telemetry reading", () => {
  const settings = curveSettings({ clip_type: 0.6, saturation_db: 0, threshold_db: -3 });
  assert.deepEqual(settings, { type: 1, saturationDb: 0, thresholdDb: -3 });
  assert.deepEqual(curveSettings(null), { type: 1, saturationDb: 0, thresholdDb: -6 });
  const event = { clip_trace: { channels: [[{ bucket_index: 1, original_db: 3 }, { bucket_index: 2, original_db: null }, { bucket_index: null }], []] } };
  const buckets = traceBuckets(event, 0);
  assert.deepEqual(buckets, [{ index: 1, originalDb: 3 }, { index: 2, originalDb: -120 }]);
  const r = channelReduction(buckets.map((b) => analyseBucket(b.originalDb, { type: 0, saturationDb: 0, thresholdDb: 0 })));
  near(r.peak, 3);
  near(r.peakHard, 3);
  near(r.rms, 3); // the silent bucket adds nothing to either RMS
  assert.equal(r.hardClipBoundary, true);
  assert.deepEqual(channelReduction([]), { peak: 0, peakHard: 0, peakSoft: 0, rms: 0, hardClipBoundary: false });
});

test("follow: not a number keeps, -inf is the floor, rises at once, falls at the rate", () => {
  const cases: [number, unknown, number][] = [
    [-10, "x", -10],
    [-10, NaN, -10],
    [-10, -Infinity, -10 - 24 * 0.05],
    [-10, Infinity, -10],
    [-10, -3, -3],
    [-10, -10.5, -10.5],
    [-10, -72, -11.2],
  ];
  for (const [shown, target, expected] of cases) near(follow(shown, target, 24, 0.05), expected, 1e-9, String(target));
  assert.equal(reductionRate(6), 3);
  assert.equal(reductionRate(36), 18);
  assert.equal(reductionRate(0), 0.5);
});

class ManualClock implements Scheduler {
  time = 0;
  frames: ((t: number) => void)[] = [];
  timers = new Map<number, { at: number; step: () => void }>();
  private nextTimer = 1;
  now = () => this.time;
  requestFrame = (step: (t: number) => void) => this.frames.push(step);
  cancelFrame = () => (this.frames = []);
  setTimer = (step: () => void, ms: number) => {
    const id = this.nextTimer++;
    this.timers.set(id, { at: this.time + ms, step });
    return id;
  };
  clearTimer = (id: unknown) => this.timers.delete(id as number);
  /** Advances in frame steps of `ms`, running due timers and pending frames. */
  run(totalMs: number, ms = 16) {
    for (let t = 0; t < totalMs; t += ms) {
      this.time += ms;
      for (const [id, timer] of [...this.timers]) if (timer.at <= this.time) (this.timers.delete(id), timer.step());
      const frames = this.frames.splice(0);
      for (const f of frames) f(this.time);
    }
  }
}

const levelEvent = (peak: number, extra: Record<string, unknown> = {}) => ({
  type: "kestrane.telemetry.v1",
  output: { channels: [{ peak_db: peak, rms_db: peak - 3, max_peak_db: peak, ...extra }, { peak_db: peak, rms_db: peak - 3 }] },
  clip_trace: { channels: [[{ bucket_index: 1, original_db: 3 }], []] },
  curve_params: { clip_type: 0, saturation_db: 0, threshold_db: 0 },
});

test("meter ballistics: hold for 300 ms then fall at 24 dB/s; reduction falls at Max/2 dB/s", () => {
  const clock = new ManualClock();
  const store = new MeterStore();
  const animator = new MeterAnimator(store, () => 6, clock);
  animator.onTelemetry(levelEvent(-6));
  clock.run(16);
  assert.equal(store.getSnapshot().outputL.peak, -6);
  near(store.getSnapshot().reductionL.peak, 3);
  animator.onTelemetry(levelEvent(-30));
  clock.run(496);
  const s = store.getSnapshot();
  near(s.outputL.peak, -6 - 24 * 0.496, 0.4, "peak after 0.5 s");
  near(s.reductionL.peak, 3, 1e-9, "reduction target unchanged");
  assert.ok(s.outputL.hold > s.outputL.peak, "hold stays above the falling peak");
});

test("a reset waits for the plug-in: stale events neither restore the maximum nor the latch", () => {
  const clock = new ManualClock();
  const store = new MeterStore();
  const animator = new MeterAnimator(store, () => 6, clock);
  animator.onTelemetry(levelEvent(2, { over_dbfs: true }));
  clock.run(16);
  assert.equal(store.getSnapshot().outputL.clipped, true);
  const settled = animator.beginReset();
  assert.equal(store.getSnapshot().outputL.clipped, false);
  assert.equal(store.getSnapshot().outputL.maxPeak, -72);
  animator.onTelemetry(levelEvent(-1, { max_peak_db: 2 })); // measured before the plug-in reset
  clock.run(16);
  assert.equal(store.getSnapshot().outputL.clipped, false);
  assert.equal(store.getSnapshot().outputL.maxPeak, -72);
  clock.run(300);
  assert.ok(store.getSnapshot().outputL.peak < 2, "levels still move");
  settled();
  animator.onTelemetry(levelEvent(-1, { max_peak_db: -1 }));
  clock.run(16);
  assert.equal(store.getSnapshot().outputL.maxPeak, -1);
  assert.equal(store.getSnapshot().outputL.clipped, false);
});

test("without events for 1 s the bars fall; maxima and latches stay", () => {
  const clock = new ManualClock();
  const store = new MeterStore();
  const animator = new MeterAnimator(store, () => 6, clock);
  animator.onTelemetry(levelEvent(3));
  clock.run(STALE_MS - 50);
  assert.equal(store.getSnapshot().outputL.peak, 3);
  clock.run(5000);
  const s = store.getSnapshot();
  assert.equal(s.outputL.peak, -72);
  assert.equal(s.reductionL.peak, 0);
  assert.equal(s.outputL.maxPeak, 3);
  assert.equal(s.outputL.clipped, true);
  assert.equal(clock.frames.length, 0, "the animation stops once settled");
});

const traceEvent = (indices: number[], hz = 120) => ({
  clip_trace: { bucket_hz: hz, channels: [indices.map((i) => ({ bucket_index: i, original_db: -6 })), indices.map((i) => ({ bucket_index: i, original_db: -3 }))] },
});

test("waveform: pruning, louder channel, anchor and head", () => {
  const model = new WaveformModel();
  assert.equal(model.onTelemetry({ clip_trace: { channels: [[{ bucket_index: "x" }]] } }, 0), false);
  assert.equal(model.drawHead(0), undefined);
  model.onTelemetry(traceEvent([0, 1, 2, 3]), 0);
  assert.equal(model.shownBucket(2)?.originalDb, -3);
  assert.deepEqual(model.anchor, { bucketIndex: 3, receivedAtMs: 0 });
  assert.equal(model.headAt(1000 / 120 * 5 + 1), 8);
  assert.equal(model.drawHead(10000), 3 + 8, "stops 8 buckets past the newest");
  // The head ran ahead by 5 at the next event: it keeps going, not back.
  model.onTelemetry(traceEvent([4]), 1000 / 120 * 5 + 1);
  assert.equal(model.anchor?.bucketIndex, 8);
  // Ahead by more than 8: snaps back to the newest.
  model.onTelemetry(traceEvent([5]), 1000);
  assert.equal(model.anchor?.bucketIndex, 5);
  model.onTelemetry(traceEvent(Array.from({ length: 1500 }, (_, k) => k + 6)), 1001);
  assert.equal(model.channels[0].size, 1440);
  assert.equal(Math.min(...model.channels[0].keys()), 1505 - 1440 + 1);
  model.onTelemetry(traceEvent([0], 60), 1002);
  assert.equal(model.periodMs, 1000 / 60);
});

test("waveform: bucket indices restarting at 0 clear the maps, the newest index and the anchor", () => {
  const model = new WaveformModel();
  model.onTelemetry(traceEvent([1000, 1001, 1002]), 0);
  model.onTelemetry(traceEvent([0, 1]), 50);
  assert.deepEqual([...model.channels[0].keys()], [0, 1]);
  assert.equal(model.newest, 1);
  assert.deepEqual(model.anchor, { bucketIndex: 1, receivedAtMs: 50 });
});

test("waveform: a window draws bars while one above the range's minimum is in it", () => {
  const model = new WaveformModel();
  const event = (first: number, count: number, db: number) => ({
    curve_params: { clip_type: 1, saturation_db: 0, threshold_db: -3 },
    clip_trace: { channels: [Array.from({ length: count }, (_, k) => ({ bucket_index: first + k, original_db: db })), []] },
  });
  model.onTelemetry(event(0, 4, -10), 0);
  assert.equal(model.windowDrawsBars(3, -24), true);
  assert.equal(model.windowDrawsBars(3, -6), false, "-10 dB is under the narrow ranges");
  // Silence after it: the bar stays in the window for 720 buckets.
  model.onTelemetry(event(4, 716, -120), 1);
  assert.equal(model.windowDrawsBars(719, -24), true);
  model.onTelemetry(event(720, 4, -120), 2);
  assert.equal(model.windowDrawsBars(722, -24), true);
  assert.equal(model.windowDrawsBars(723, -24), false, "scrolled out");
  model.onTelemetry(event(724, 1, -3), 3);
  assert.equal(model.windowDrawsBars(724, -24), true, "the next event's bar");
});
