import { useEffect, useMemo } from "preact/hooks";
import { plotArea, plotRange, tickLabel, ticks, yOf } from "../logic/plotMath.js";
import type { TelemetryStore } from "../logic/TelemetryStore.js";
import { SHOWN_BUCKETS, WaveformModel } from "../logic/WaveformModel.js";
import { FONT_STACK, useCanvasFrameLoop } from "./CanvasFrameLoop.js";

export interface WaveformViewProps {
  telemetry: TelemetryStore;
  yLabels: boolean;
  zoom: number;
}

/** A scrolling bar graph of the recent input: output, soft-clipped and hard-clipped parts. */
export function WaveformView({ telemetry, yLabels, zoom }: WaveformViewProps) {
  const model = useMemo(() => new WaveformModel(), []);
  const loop = useCanvasFrameLoop(({ context: g, width, height, ratio: r }) => {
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
    const head = model.drawHead(performance.now());
    if (head === undefined) return false;

    const b = Math.max(1, area.right - area.left);
    const s = b / (SHOWN_BUCKETS - 1);
    const w = Math.max(r, s + r);
    const paths = { output: new Path2D(), hard: new Path2D(), soft: new Path2D() };
    const rect = (path: Path2D, x: number, top: number, bottom: number) => {
      if (w > 0 && bottom - top > 0) path.rect(x - w / 2, top, w, bottom - top);
    };
    for (let k = 0; k < SHOWN_BUCKETS; k++) {
      const bucket = model.shownBucket(head - (SHOWN_BUCKETS - 1) + k);
      if (bucket === undefined) continue;
      const x = area.left + k * s;
      const yOut = yOf(bucket.outputDb, area, range);
      rect(paths.output, x, yOut, area.bottom);
      if (bucket.softReductionDb > 0) rect(paths.soft, x, yOf(bucket.softTopDb, area, range), yOut);
      if (bucket.hardReductionDb > 0) rect(paths.hard, x, yOf(bucket.liftedDb, area, range), yOf(bucket.softTopDb, area, range));
    }
    g.save();
    g.beginPath();
    g.rect(area.left, area.top, area.right - area.left, area.bottom - area.top);
    g.clip();
    g.fillStyle = "#2fbec4";
    g.fill(paths.output);
    g.fillStyle = "#f25a42";
    g.fill(paths.hard);
    g.fillStyle = "#e1b84b";
    g.fill(paths.soft);
    g.restore();
    return true;
  });

  useEffect(() => {
    const take = () => {
      if (model.onTelemetry(telemetry.getSnapshot(), performance.now())) loop.invalidate();
    };
    if (telemetry.getSnapshot() !== undefined) take();
    return telemetry.subscribe(take);
  }, [telemetry]);
  useEffect(() => loop.invalidate(), [zoom, yLabels]);

  return (
    <div class="waveform-view" ref={loop.measured}>
      <canvas ref={loop.canvas} aria-label="Waveform" />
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
