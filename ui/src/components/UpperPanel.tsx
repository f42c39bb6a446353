import { useEffect, useRef, useState } from "preact/hooks";
import type { TelemetryStore } from "../logic/TelemetryStore.js";

/**
 * The upper row: the vertical "OUT" caption, then the function plot, the
 * waveform view, the dB label column and the reduction meter, all as high as
 * the panel's measured inner height minus 16 px.
 */
export function UpperPanel(_props: { telemetry: TelemetryStore }) {
  const panel = useRef<HTMLElement>(null);
  const [height, setHeight] = useState(1);

  useEffect(() => {
    const el = panel.current;
    if (el === null) return;
    const measure = () => setHeight(Math.max(1, Math.round(el.clientHeight)));
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  const inner = Math.max(1, height - 16);
  return (
    <section class="panel upper-panel" ref={panel} data-height={height}>
      <div class="out-caption" style={{ height: inner }}>
        OUT
      </div>
      <div class="function-plot-slot" style={{ height: inner }} />
      <div class="waveform-slot" style={{ height: inner }} />
      <div class="db-label-slot" style={{ height: inner }} />
      <div class="reduction-meter-slot" style={{ height: inner }} />
    </section>
  );
}
