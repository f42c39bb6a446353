import { useEffect, useMemo, useRef } from "preact/hooks";
import { plotArea, plotRange, tickLabel, ticks, yOf } from "../logic/plotMath.js";
import type { TelemetryStore } from "../logic/TelemetryStore.js";
import { HEAD_LEAD, SHOWN_BUCKETS, WaveformModel } from "../logic/WaveformModel.js";
import { FONT_STACK, useCanvasFrameLoop } from "./CanvasFrameLoop.js";

export interface WaveformViewProps {
  telemetry: TelemetryStore;
  yLabels: boolean;
  zoom: number;
}

/** A scrolling bar graph of the recent input: output, soft-clipped and hard-clipped parts. */
export function WaveformView({ telemetry, yLabels, zoom }: WaveformViewProps) {
  const model = useMemo(() => new WaveformModel(), []);
  const drawnHead = useRef<number | undefined>(undefined);
  /** The canvas shows the grid alone (before any data, or once every bar has scrolled out). */
  const drawnEmpty = useRef(false);
  const zoomRef = useRef(zoom);
  zoomRef.current = zoom;
  /** Whether the window at this head draws any bar in the current range. */
  const drawsBars = (head: number | undefined) => head !== undefined && model.windowDrawsBars(head, plotRange(zoomRef.current).minDb);
  const bars = useMemo(() => {
    const list = () => new Float64Array(SHOWN_BUCKETS);
    return { x: list(), out: list(), top: list(), softTop: list(), lifted: list() };
  }, []);
  const loop = useCanvasFrameLoop(({ context: g, width, height, ratio: r, resized, invalidated }) => {
    // Between events only the head moves the picture: it advances one bucket
    // at a time and stops a few buckets past the newest data, or as soon as
    // no bar is left in the window (silence scrolls nothing but the grid).
    const head = model.drawHead(performance.now());
    const hasBars = drawsBars(head);
    const moving = hasBars && head !== undefined && model.newest !== undefined && head < model.newest + HEAD_LEAD;
    if (!invalidated && !resized && (hasBars ? head === drawnHead.current : drawnEmpty.current)) return moving;
    drawnHead.current = head;
    drawnEmpty.current = !hasBars;

    const range = plotRange(zoom);
    const area = { ...plotArea(width, height, r, yLabels), right: width };
    g.clearRect(0, 0, width, height);
    g.fillStyle = "#1c1c21";
    g.fillRect(area.left, area.top, area.right - area.left, area.bottom - area.top);
    g.font = `400 ${11 * r}px ${FONT_STACK}`;
    for (const v of ticks(range)) {
      const y = yOf(v, area, range);
      const zero = Math.abs(v) < 0.0001;
      g.strokeStyle = zero ? "#d7dce2" : "#4e5963";
      g.lineWidth = zero ? 1.5 * r : r;
      g.beginPath();
      g.moveTo(area.left, y);
      g.lineTo(area.right, y);
      g.stroke();
      if (yLabels) {
        g.fillStyle = "#a1a1aa";
        g.textAlign = "right";
        g.textBaseline = "middle";
        g.fillText(tickLabel(v), area.left - 8 * r, y);
      }
    }
    if (head === undefined || !hasBars) return false;

    const b = Math.max(1, area.right - area.left);
    const s = b / (SHOWN_BUCKETS - 1);
    const w = Math.max(r, s + r);
    // One pass reads the buckets; then each colour's rectangles go into the
    // context's own path (no Path2D objects per frame). NaN marks no part.
    const { x, out, top, softTop, lifted } = bars;
    let n = 0;
    for (let k = 0; k < SHOWN_BUCKETS; k++) {
      const bucket = model.shownBucket(head - (SHOWN_BUCKETS - 1) + k);
      if (bucket === undefined) continue;
      x[n] = area.left + k * s - w / 2;
      out[n] = yOf(bucket.outputDb, area, range);
      top[n] = yOf(bucket.softTopDb, area, range);
      softTop[n] = bucket.softReductionDb > 0 ? top[n]! : NaN;
      lifted[n] = bucket.hardReductionDb > 0 ? yOf(bucket.liftedDb, area, range) : NaN;
      n += 1;
    }
    const fillBars = (colour: string, upper: Float64Array, lower: Float64Array | undefined) => {
      g.beginPath();
      for (let i = 0; i < n; i++) {
        const y0 = upper[i]!;
        const y1 = lower === undefined ? area.bottom : lower[i]!;
        if (y1 - y0 > 0) g.rect(x[i]!, y0, w, y1 - y0);
      }
      g.fillStyle = colour;
      g.fill();
    };
    g.save();
    g.beginPath();
    g.rect(area.left, area.top, area.right - area.left, area.bottom - area.top);
    g.clip();
    fillBars("#2fbec4", out, undefined);
    fillBars("#f25a42", lifted, top);
    fillBars("#e1b84b", softTop, out);
    g.restore();
    return moving;
  });

  useEffect(() => {
    const take = () => {
      const now = performance.now();
      if (!model.onTelemetry(telemetry.getSnapshot(), now)) return;
      // Buckets under the range's minimum, with nothing left on screen, change no pixel.
      if (drawnEmpty.current && !drawsBars(model.drawHead(now))) return;
      loop.invalidate();
    };
    if (telemetry.getSnapshot() !== undefined) take();
    return telemetry.subscribe(take);
  }, [telemetry]);
  useEffect(() => loop.invalidate(), [zoom, yLabels]);

  return (
    <div class="waveform-view" ref={loop.measured}>
      <canvas ref={loop.canvas} role="img" aria-label="Waveform" />
      <div class="waveform-legend">
        {(
          [
            ["hard clipped", "#f25a42"],
            ["soft clipped", "#e1b84b"],
            ["output", "#2fbec4"],
          ] as const
        ).map(([label, colour]) => (
          <span class="legend-item" key={label}>
            <span class="legend-swatch" style={{ background: colour }} />
            {label}
          </span>
        ))}
      </div>
    </div>
  );
}
