import { useEffect, useState } from "preact/hooks";
import type { LevelChannel, MeterStore, ReductionChannel } from "../logic/MeterStore.js";
import { clamp } from "../logic/paramModel.js";
import { readWholeNumber } from "../logic/typedNumber.js";

export function useMeters(store: MeterStore) {
  const [snapshot, setSnapshot] = useState(store.getSnapshot());
  useEffect(() => {
    setSnapshot(store.getSnapshot());
    return store.subscribe(() => setSnapshot(store.getSnapshot()));
  }, [store]);
  return snapshot;
}

const scaleLabel = (v: number) => (v === 0 ? "0" : `-${Number(v.toFixed(2))}`);

/** Two downward gain-reduction bars on a user-set scale of 1 to 36 dB. */
export function ReductionMeter(props: { left: ReductionChannel; right: ReductionChannel; max: number; onMaxChange(max: number): void }) {
  // The typed text belongs to the Max it was typed against; a new Max shows itself.
  const [edit, setEdit] = useState({ text: String(props.max), max: props.max });
  const text = edit.max === props.max ? edit.text : String(props.max);
  const setText = (next: string, max = props.max) => setEdit({ text: next, max });
  const show = (input: HTMLInputElement, max: number) => {
    setText(String(max), max);
    input.value = String(max);
  };
  const commit = (input: HTMLInputElement) => {
    const n = readWholeNumber(input.value);
    // Anything unreadable gives the field back its Max.
    if (n === undefined) return show(input, props.max);
    const max = clamp(Math.round(n), 1, 36);
    show(input, max);
    props.onMaxChange(max);
  };
  const pct = (v: number) => clamp((v / props.max) * 100, 0, 100);
  const bar = (letter: string, c: ReductionChannel) => {
    const soft = c.hardClipBoundary ? 0 : pct(c.peakSoft);
    const hard = c.hardClipBoundary ? pct(c.peak) : pct(c.peakHard);
    return (
      <div class="gr-well" role="img" aria-label={`${letter} reduction`} data-peak={c.peak.toFixed(3)}>
        <div class="gr-mid" />
        <div class="gr-soft" style={{ top: 0, height: `${soft}%` }} />
        <div class="gr-hard" style={{ top: `${soft}%`, height: `${hard}%` }} />
        {c.hold > 0.001 ? <div class="gr-hold" style={{ top: `${pct(c.hold)}%` }} /> : null}
      </div>
    );
  };
  return (
    <div class="reduction-meter" role="group" aria-label="Reduction Meter">
      <div class="gr-caption">GR</div>
      <div class="gr-bars">
        {bar("L", props.left)}
        {bar("R", props.right)}
        <div class="gr-scale">
          <span style={{ top: 0 }}>0</span>
          <span style={{ top: "50%", transform: "translateY(-50%)" }}>{scaleLabel(props.max / 2)}</span>
          <span style={{ bottom: 0 }}>{scaleLabel(props.max)}</span>
        </div>
      </div>
      <div class="gr-channels">
        <span>L</span>
        <span>R</span>
      </div>
      <label class="gr-max">
        Max
        {/* A text field, not a number input: it must take what the user's
            keyboard gives (a decimal comma, full-width digits) and show what
            was typed until it is read. */}
        <input
          type="text"
          inputMode="decimal"
          role="spinbutton"
          aria-valuemin={1}
          aria-valuemax={36}
          aria-valuenow={props.max}
          value={text}
          onInput={(e) => setText((e.currentTarget as HTMLInputElement).value)}
          onBlur={(e) => commit(e.currentTarget as HTMLInputElement)}
          onKeyDown={(e) => {
            const input = e.currentTarget as HTMLInputElement;
            if (e.key === "Enter") input.blur();
            else if (e.key === "ArrowUp" || e.key === "ArrowDown") {
              e.preventDefault();
              const max = clamp(props.max + (e.key === "ArrowUp" ? 1 : -1), 1, 36);
              show(input, max);
              props.onMaxChange(max);
            }
          }}
        />
        dB
      </label>
    </div>
  );
}

export const levelPosition = (v: number) => (Number.isFinite(v) ? clamp(((v + 72) / 84) * 100, 0, 100) : 0);
export const readoutText = (v: number) => (!Number.isFinite(v) || v <= -119 ? "-inf" : v.toFixed(1));
const ZERO = levelPosition(0);

/** The output peak readouts, bars with hold marks and clip LEDs. */
export function OutputMeter(props: { left: LevelChannel; right: LevelChannel; onReset(): void }) {
  const channels: [string, LevelChannel][] = [
    ["L", props.left],
    ["R", props.right],
  ];
  // The gradient spans the whole well so colours mark levels, not bar lengths.
  const z = ZERO / 100;
  const gradient = `linear-gradient(to right, #d8d6cf 0%, #d8d6cf ${28 * z}%, #e1b84b ${56 * z}%, #F19D9B ${82 * z}%, #f25a42 ${100 * z}%, #f25a42 100%)`;
  return (
    <div class="output-meter">
      <div class="om-head">
        <span class="om-title">Output</span>
        {channels.map(([letter, c]) => (
          <button type="button" key={letter} class={`om-readout${c.clipped ? " latched" : ""}`} onClick={props.onReset}>
            {letter} <span class="om-value">{readoutText(c.maxPeak)}</span> dB
          </button>
        ))}
      </div>
      {channels.map(([letter, c]) => (
        <div class="om-row" key={letter}>
          <span class="om-caption">{letter}</span>
          <div class="om-well" data-peak={c.peak.toFixed(3)}>
            <div class="om-zero" style={{ left: `${ZERO}%` }} />
            <div class="om-rms" style={{ width: `${levelPosition(c.rms)}%` }} />
            <div class="om-peak-clip" style={{ width: `${levelPosition(c.peak)}%` }}>
              <div class="om-peak" style={{ background: gradient, width: `${(100 * 100) / Math.max(levelPosition(c.peak), 1e-6)}%` }} />
            </div>
            <div class="om-hold" style={{ left: `${levelPosition(c.hold)}%` }} />
          </div>
          <button type="button" class={`om-led${c.clipped ? " latched" : ""}`} aria-label={`${letter} clip`} onClick={props.onReset} />
        </div>
      ))}
    </div>
  );
}

/**
 * The meters as the store shows them: these re-render on every meter frame,
 * so the rest of the view does not.
 */
export function LiveReductionMeter({ store, max, onMaxChange }: { store: MeterStore; max: number; onMaxChange(max: number): void }) {
  const meters = useMeters(store);
  return <ReductionMeter left={meters.reductionL} right={meters.reductionR} max={max} onMaxChange={onMaxChange} />;
}

export function LiveOutputMeter({ store, onReset }: { store: MeterStore; onReset(): void }) {
  const meters = useMeters(store);
  return <OutputMeter left={meters.outputL} right={meters.outputR} onReset={onReset} />;
}
