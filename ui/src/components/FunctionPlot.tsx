import { useEffect, useRef } from "preact/hooks";
import { couple } from "../logic/coupling.js";
import { STALE_MS } from "../logic/MeterStore.js";
import { clipTypeIndex, MAPPINGS, type ParamValues } from "../logic/paramModel.js";
import {
  curve,
  dB,
  dbOfX,
  dbOfY,
  dragTarget,
  followDot,
  fromDb,
  handlePosition,
  LOWEST_SHOWN_DB,
  plotArea,
  plotRange,
  tickLabel,
  ticks,
  xOf,
  yOf,
  zoomIndex,
} from "../logic/plotMath.js";
import type { TelemetryStore } from "../logic/TelemetryStore.js";
import { FONT_STACK, useCanvasFrameLoop } from "./CanvasFrameLoop.js";

export interface FunctionPlotProps {
  values: ParamValues;
  telemetry: TelemetryStore;
  yLabels: boolean;
  zoom: number;
  onZoomChange(index: number): void;
  onBegin(type: number): void;
  onChange(saturationDb: number, thresholdDb: number, moved: "saturation" | null): void;
  onEnd(type: number): void;
}

const GRAB_RADIUS = 15;

function inputPeak(telemetry: unknown): number {
  const v = (telemetry as { curve_marker?: { input_peak_db?: unknown } } | undefined)?.curve_marker?.input_peak_db;
  return typeof v === "number" ? v : -120;
}

/** The clipper's transfer curve with its knee handle, the live input dot and the zoom buttons. */
export function FunctionPlot(props: FunctionPlotProps) {
  const propsRef = useRef(props);
  propsRef.current = props;
  const dot = useRef({ target: -120, shown: -120 });
  /** Where the dot was last drawn, "" when it was not. */
  const drawnDot = useRef("");
  const ratio = useRef(1);
  const dragging = useRef(false);

  const shape = () => {
    const p = propsRef.current;
    const type = clipTypeIndex(p.values.clipType);
    const coupled = couple(type, MAPPINGS.saturation.toPlain(p.values.saturation), MAPPINGS.threshold.toPlain(p.values.threshold), null);
    return { type, ...coupled, range: plotRange(p.zoom) };
  };

  const loop = useCanvasFrameLoop(({ context: g, width, height, ratio: r, deltaMs, resized, invalidated }) => {
    ratio.current = r;
    const { type, saturationDb, thresholdDb, range } = shape();
    const d = dot.current;
    d.shown = followDot(d.shown, d.target, 24, Math.min(0.08, Math.max(0, deltaMs / 1000)));
    // Below every range the rest of the fall would draw nothing in any zoom.
    if (d.shown < LOWEST_SHOWN_DB && d.target < LOWEST_SHOWN_DB) d.shown = d.target;
    const following = Math.abs(d.shown - d.target) >= 0.001;
    const area = plotArea(width, height, r, propsRef.current.yLabels);
    const out = (inputDb: number) => dB(curve(type, fromDb(inputDb), saturationDb, thresholdDb));

    const level = d.shown;
    const point = level > range.maxDb ? { x: range.maxDb, y: 0 } : { x: level, y: out(level) };
    const visible = level >= range.minDb && point.y >= range.minDb && point.x <= range.maxDb && point.y <= range.maxDb;
    const at = visible ? `${xOf(point.x, area, range)} ${yOf(point.y, area, range)}` : "";
    // A dot moving below the range (or standing still) leaves the picture as it is.
    if (!invalidated && !resized && at === drawnDot.current) return following;
    drawnDot.current = at;

    g.clearRect(0, 0, width, height);
    g.fillStyle = "#1c1c21";
    g.fillRect(area.left, area.top, area.right - area.left, area.bottom - area.top);

    g.font = `400 ${11 * r}px ${FONT_STACK}`;
    const tickList = ticks(range);
    tickList.forEach((v, k) => {
      const x = xOf(v, area, range);
      const y = yOf(v, area, range);
      g.strokeStyle = "#6f8195";
      g.lineWidth = 1;
      g.beginPath();
      g.moveTo(x, area.top);
      g.lineTo(x, area.bottom);
      g.moveTo(area.left, y);
      g.lineTo(area.right, y);
      g.stroke();
      g.fillStyle = "#a1a1aa";
      g.textAlign = "left";
      g.textBaseline = "top";
      const label = tickLabel(v);
      g.fillText(label, k === 3 ? Math.min(x, area.right - 14 * r) : x + 2 * r, area.bottom + 6 * r);
      if (propsRef.current.yLabels) {
        g.textAlign = "right";
        g.textBaseline = k === 3 ? "top" : k === 0 ? "bottom" : "middle";
        g.fillText(label, area.left - 8 * r, y);
      }
    });

    g.strokeStyle = "#f0f4f7";
    g.lineWidth = 3 * r;
    g.lineJoin = "round";
    g.beginPath();
    for (let k = 0; k <= 240; k++) {
      const input = range.minDb + ((range.maxDb - range.minDb) * k) / 240;
      const x = xOf(input, area, range);
      const y = yOf(out(input), area, range);
      if (k === 0) g.moveTo(x, y);
      else g.lineTo(x, y);
    }
    g.stroke();

    const handle = handlePosition(type, saturationDb, thresholdDb, range);
    if (handle !== undefined) {
      g.beginPath();
      g.arc(xOf(handle.x, area, range), yOf(handle.y, area, range), 8 * r, 0, 2 * Math.PI);
      g.fillStyle = "#24242b";
      g.fill();
      g.strokeStyle = "#70ffdd";
      g.lineWidth = 2.1 * r;
      g.stroke();
    }

    if (visible) {
      g.beginPath();
      g.arc(xOf(point.x, area, range), yOf(point.y, area, range), 5 * r, 0, 2 * Math.PI);
      g.fillStyle = "#2fbec4";
      g.fill();
    }
    return following;
  });

  const updateRef = useRef<() => void>(() => undefined);
  // The dot's target follows each event and Input Gain; a second without
  // events means the input stopped, so the dot falls to silence.
  useEffect(() => {
    let stale: ReturnType<typeof setTimeout> | undefined;
    const gainDb = () => MAPPINGS.inputGain.toPlain(propsRef.current.values.inputGain);
    const update = (silent: boolean) => {
      const peak = silent ? -120 : inputPeak(propsRef.current.telemetry.getSnapshot());
      const target = peak + gainDb();
      const d = dot.current;
      if (target === d.target) return;
      d.target = target;
      // A target under every range, with the dot already there, moves nothing drawn.
      if (d.shown < LOWEST_SHOWN_DB && target < LOWEST_SHOWN_DB) d.shown = target;
      else loop.requestFrame();
    };
    const silentRef = { current: props.telemetry.getSnapshot() === undefined };
    const onEvent = () => {
      update(false);
      clearTimeout(stale);
      stale = setTimeout(() => {
        stale = undefined;
        silentRef.current = true;
        update(true);
      }, STALE_MS);
      silentRef.current = false;
    };
    updateRef.current = () => update(silentRef.current);
    if (props.telemetry.getSnapshot() !== undefined) onEvent();
    const unsubscribe = props.telemetry.subscribe(onEvent);
    return () => {
      unsubscribe();
      clearTimeout(stale);
    };
  }, [props.telemetry]);

  useEffect(() => updateRef.current(), [props.values.inputGain]);
  useEffect(() => loop.invalidate(), [props.zoom, props.yLabels, props.values]);

  const pointerDb = (event: PointerEvent) => {
    const canvas = loop.canvas.current!;
    const r = ratio.current;
    const area = plotArea(canvas.width, canvas.height, r, props.yLabels);
    const range = plotRange(props.zoom);
    return { x: event.offsetX * r, y: event.offsetY * r, area, range };
  };

  const nearHandle = (event: PointerEvent) => {
    const { type, saturationDb, thresholdDb, range } = shape();
    const handle = handlePosition(type, saturationDb, thresholdDb, range);
    if (handle === undefined) return false;
    const { x, y, area } = pointerDb(event);
    return Math.hypot(x - xOf(handle.x, area, range), y - yOf(handle.y, area, range)) <= GRAB_RADIUS * ratio.current;
  };

  const index = zoomIndex(props.zoom);
  return (
    <div class="function-plot" ref={loop.measured}>
      <canvas
        ref={loop.canvas}
        role="img"
        aria-label="Function plot"
        onPointerDown={(event) => {
          if (!nearHandle(event)) return;
          dragging.current = true;
          (event.currentTarget as HTMLCanvasElement).setPointerCapture(event.pointerId);
          props.onBegin(shape().type);
        }}
        onPointerMove={(event) => {
          const canvas = event.currentTarget as HTMLCanvasElement;
          if (!dragging.current) {
            canvas.style.cursor = nearHandle(event) ? "grab" : "default";
            return;
          }
          canvas.style.cursor = "grabbing";
          const { x, y, area, range } = pointerDb(event);
          const { type, thresholdDb } = shape();
          const target = dragTarget(type, dbOfX(x, area, range), dbOfY(y, area, range), thresholdDb, range);
          props.onChange(target.saturationDb, target.thresholdDb, target.moved);
        }}
        onPointerUp={(event) => {
          if (!dragging.current) return;
          dragging.current = false;
          const canvas = event.currentTarget as HTMLCanvasElement;
          try {
            canvas.releasePointerCapture(event.pointerId);
          } catch {
            // The capture was already lost; the release still ends the drag.
          }
          props.onEnd(shape().type);
          canvas.style.cursor = "grab";
        }}
        onPointerCancel={() => {
          if (!dragging.current) return;
          dragging.current = false;
          props.onEnd(shape().type);
        }}
      />
      <div class="zoom-buttons" style={{ left: props.yLabels ? 44 : 4 }}>
        <button type="button" aria-label="Zoom out" title="Zoom out" disabled={index <= 0} onClick={() => props.onZoomChange(index - 1)}>
          -
        </button>
        <button type="button" aria-label="Zoom in" title="Zoom in" disabled={index >= 3} onClick={() => props.onZoomChange(index + 1)}>
          +
        </button>
      </div>
      <div class="in-caption">IN</div>
    </div>
  );
}

/** The dB labels beside the waveform view, on its grid lines. */
export function DbLabelColumn({ zoom, height }: { zoom: number; height: number }) {
  const range = plotRange(zoom);
  return (
    <div class="db-label-column" style={{ height }}>
      {ticks(range).map((v, k) => {
        const y = 18 + ((height - 52) * (range.maxDb - v)) / (range.maxDb - range.minDb);
        const style = k === 3 ? { top: 18 } : k === 0 ? { bottom: 34 } : { top: y, transform: "translateY(-50%)" };
        return (
          <span class="db-label" key={k} style={style}>
            {tickLabel(v)}
          </span>
        );
      })}
    </div>
  );
}
