import { useRef } from "preact/hooks";
import { clamp } from "../logic/paramModel.js";
import { EditableValueText } from "./EditableValueText.js";

export interface KnobProps {
  label: string;
  value: number;
  defaultValue: number;
  text: string;
  size: "large" | "small";
  disabled?: boolean;
  onBegin(): void;
  onEnd(): void;
  onChange(value: number): void;
  onTextCommit?(text: string): void;
}

interface Drag {
  pointerId: number;
  x: number;
  y: number;
  value: number;
}

/** 200 px of travel (right or up) covers the whole range. */
const TRAVEL_PER_PX = 0.005;

export function Knob(props: KnobProps) {
  const drag = useRef<Drag | null>(null);
  const angle = -135 + 270 * clamp(props.value, 0, 1);

  const finish = () => {
    if (drag.current === null) return;
    drag.current = null;
    props.onEnd();
  };

  return (
    <div class={`knob knob-${props.size}${props.disabled ? " knob-disabled" : ""}`}>
      <div class="knob-label">{props.label}</div>
      <div
        class="knob-dial"
        role="slider"
        aria-label={props.label}
        aria-valuemin={0}
        aria-valuemax={1}
        aria-valuenow={clamp(props.value, 0, 1)}
        aria-valuetext={props.text}
        onPointerDown={(event) => {
          if (props.disabled || drag.current !== null) return;
          const target = event.currentTarget as HTMLElement;
          drag.current = { pointerId: event.pointerId, x: event.clientX, y: event.clientY, value: clamp(props.value, 0, 1) };
          try {
            target.setPointerCapture(event.pointerId);
          } catch {
            // A pointer that cannot be captured still drags while over the knob.
          }
          props.onBegin();
        }}
        onPointerMove={(event) => {
          const d = drag.current;
          if (d === null || event.pointerId !== d.pointerId) return;
          const travel = event.clientX - d.x - (event.clientY - d.y);
          props.onChange(clamp(d.value + travel * TRAVEL_PER_PX, 0, 1));
        }}
        onPointerUp={(event) => {
          const d = drag.current;
          if (d === null || event.pointerId !== d.pointerId) return;
          try {
            (event.currentTarget as HTMLElement).releasePointerCapture(event.pointerId);
          } catch {
            // Already released.
          }
          finish();
        }}
        onPointerCancel={(event) => {
          if (drag.current?.pointerId === event.pointerId) finish();
        }}
        // Losing the capture (another window took the pointer) ends the drag
        // like a cancel, so no gesture is left open in the host.
        onLostPointerCapture={(event) => {
          if (drag.current?.pointerId === event.pointerId) finish();
        }}
        onDblClick={() => {
          if (props.disabled) return;
          props.onBegin();
          props.onChange(clamp(props.defaultValue, 0, 1));
          props.onEnd();
        }}
      >
        <div class="knob-face" />
        <div class="knob-pointer" style={{ transform: `rotate(${angle}deg)` }}>
          <div class="knob-pointer-bar" />
        </div>
      </div>
      <div class="knob-value">
        <EditableValueText label={props.label} text={props.text} disabled={props.disabled} onCommit={props.onTextCommit} />
      </div>
    </div>
  );
}
