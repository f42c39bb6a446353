import { analyseBucket, curveSettings, traceBuckets, type BucketReduction } from "./BucketReduction.js";

export const SHOWN_BUCKETS = 720;
export const RETAINED_BUCKETS = 1440;
export const HEAD_LEAD = 8;

/** The waveform view's per-channel bucket maps and the scrolling head. */
export class WaveformModel {
  readonly channels: [Map<number, BucketReduction>, Map<number, BucketReduction>] = [new Map(), new Map()];
  newest: number | undefined;
  anchor: { bucketIndex: number; receivedAtMs: number } | undefined;
  periodMs = 1000 / 120;
  /** The newest index with a bar above a range's minimum, per minimum; cleared by every event. */
  private readonly newestDrawnCache = new Map<number, number | undefined>();

  /** Takes one telemetry event; false when it had no usable trace. */
  onTelemetry(telemetry: unknown, now: number): boolean {
    const lists = [traceBuckets(telemetry, 0), traceBuckets(telemetry, 1)];
    if (lists[0]!.length === 0 && lists[1]!.length === 0) return false;
    const i = Math.max(...lists.flat().map((b) => b.index));
    const hz = (telemetry as { clip_trace?: { bucket_hz?: unknown } }).clip_trace?.bucket_hz;
    const bucketHz = typeof hz === "number" ? hz : 120;
    if (bucketHz > 0) this.periodMs = 1000 / bucketHz;

    // The plug-in numbers buckets from 0 again after it is reactivated: the
    // old run's trace and head no longer belong to this timeline.
    if (this.newest !== undefined && i < this.newest) {
      for (const map of this.channels) map.clear();
      this.newest = undefined;
      this.anchor = undefined;
    }

    this.newestDrawnCache.clear();
    const settings = curveSettings((telemetry as { curve_params?: unknown }).curve_params);
    lists.forEach((list, channel) => {
      const map = this.channels[channel]!;
      for (const b of list) map.set(b.index, analyseBucket(b.originalDb, settings));
      const oldest = i - RETAINED_BUCKETS + 1;
      for (const index of map.keys()) if (index < oldest) map.delete(index);
    });

    const e = this.headAt(now);
    const newest = this.newest === undefined ? i : Math.max(this.newest, i);
    this.newest = newest;
    const index = e === undefined ? newest : e - newest > HEAD_LEAD ? newest : Math.max(e, newest);
    this.anchor = { bucketIndex: index, receivedAtMs: now };
    return true;
  }

  /** The head extrapolated from the anchor, or undefined without one. */
  headAt(now: number): number | undefined {
    if (this.anchor === undefined) return undefined;
    return this.anchor.bucketIndex + Math.max(0, Math.floor((now - this.anchor.receivedAtMs) / this.periodMs));
  }

  /** The head to draw at: never more than the lead past the newest data. */
  drawHead(now: number): number | undefined {
    const head = this.headAt(now);
    return head === undefined || this.newest === undefined ? undefined : Math.min(head, this.newest + HEAD_LEAD);
  }

  /**
   * Whether the window of shown buckets ending at the head draws any bar
   * above the range's minimum. The head never trails the newest data, so an
   * empty window stays empty until an event brings a bar.
   */
  windowDrawsBars(head: number, minDb: number): boolean {
    let newest = this.newestDrawnCache.get(minDb);
    if (!this.newestDrawnCache.has(minDb)) {
      newest = this.newestDrawnAbove(minDb);
      this.newestDrawnCache.set(minDb, newest);
    }
    return newest !== undefined && newest > head - SHOWN_BUCKETS;
  }

  private newestDrawnAbove(minDb: number): number | undefined {
    if (this.newest === undefined) return undefined;
    for (let index = this.newest; index > this.newest - RETAINED_BUCKETS; index--) {
      const bucket = this.shownBucket(index);
      if (bucket !== undefined && barTopDb(bucket) > minDb) return index;
    }
    return undefined;
  }

  /** The entry to draw for an index: the louder channel's, channel 0 on ties. */
  shownBucket(index: number): BucketReduction | undefined {
    const a = this.channels[0].get(index);
    const b = this.channels[1].get(index);
    if (a === undefined) return b;
    if (b === undefined) return a;
    return b.originalDb > a.originalDb ? b : a;
  }
}

/**
 * The highest level a bucket's bars reach: at or below the range's minimum
 * every one of its rectangles is clamped to nothing.
 */
function barTopDb(b: BucketReduction): number {
  let top = b.outputDb;
  if (b.softReductionDb > 0) top = Math.max(top, b.softTopDb);
  if (b.hardReductionDb > 0) top = Math.max(top, b.liftedDb);
  return top;
}
