import type { ComponentChildren } from "preact";
import { texts } from "../texts/index.js";

export interface ControlsPanelProps {
  expanded: boolean;
  onExpandedChange(expanded: boolean): void;
  knobs: ComponentChildren;
  meter?: ComponentChildren;
}

/**
 * The lower panel: one expand button while collapsed; the four small knobs and
 * the output meter while expanded. The knobs stay mounted when hidden so their
 * state and gestures survive a collapse.
 */
export function ControlsPanel({ expanded, onExpandedChange, knobs, meter }: ControlsPanelProps) {
  const t = texts().controls;
  return (
    <section class={`panel controls-panel${expanded ? " controls-expanded" : ""}`}>
      {expanded ? (
        <button
          type="button"
          class="controls-collapse"
          aria-label={t.collapse}
          title={t.collapse}
          onClick={() => onExpandedChange(false)}
        >
          <span aria-hidden="true">
            <span class="mark mark-down" />
          </span>
        </button>
      ) : (
        <button
          type="button"
          class="controls-expand"
          aria-label={t.expand}
          title={t.expand}
          onClick={() => onExpandedChange(true)}
        >
          <span class="controls-triangle" aria-hidden="true">
            <span class="mark mark-right" />
          </span>
          <span class="controls-title">Controls</span>
        </button>
      )}
      <div class="controls-content" hidden={!expanded}>
        <div class="controls-knobs">{knobs}</div>
        <div class="controls-meter">{meter}</div>
      </div>
    </section>
  );
}
