// Telemetry events shaped like the plug-in's "kestrane.telemetry.v1".

/** A level record for both channels of a group. */
export function levels(peakDb, { rmsDb = peakDb - 6, maxPeakDb = peakDb, over = false } = {}) {
  const record = { peak_db: peakDb, rms_db: rmsDb, max_peak_db: maxPeakDb, over_dbfs: over };
  return { ...record, channels: [{ ...record }, { ...record }] };
}

/** One event carrying `count` trace buckets from `first` on, with levels from `levelAt(index)`. */
export function telemetryEvent({ first = 0, count = 12, levelAt = () => -6, inputPeakDb = -6, output, curve = {} } = {}) {
  const buckets = (offset) =>
    Array.from({ length: count }, (_, k) => ({ bucket_index: first + k, original_db: levelAt(first + k) + offset }));
  return {
    type: "kestrane.telemetry.v1",
    input: levels(inputPeakDb),
    output: output ?? levels(Math.min(inputPeakDb, -3)),
    curve_marker: { input_peak_db: inputPeakDb },
    curve_params: { clip_type: 1, saturation_db: 0, threshold_db: -3, ...curve },
    clip_trace: { bucket_hz: 120, channels: [buckets(0), buckets(-1)] },
  };
}

/** A loud, varied signal: a slow swell with beats that cross 0 dBFS. */
export const musicLevel = (i) => -14 + 10 * Math.sin(i / 37) + (i % 29 < 3 ? 9 : 0) + 3 * Math.sin(i / 5.3);
