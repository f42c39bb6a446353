import { useEffect, useRef, useState } from "preact/hooks";
import { post } from "../bridge/webviewBridge.js";
import { fallbackText, type BoundKey } from "../logic/paramModel.js";
import { PRESETS, presetById, type Preset } from "../logic/presetTable.js";
import { useModalFocus } from "../focusTrap.js";
import { texts } from "../texts/index.js";
import { PresetBar } from "./PresetBar.js";
import { HelpPopover } from "./HelpPopover.js";
import { Switch } from "./Switch.js";
import { TagBadge } from "./TagBadge.js";

export interface PresetBrowserProps {
  activeId: string;
  modified: boolean;
  autoSnap: boolean;
  onAutoSnapChange(on: boolean): void;
  onLoad(preset: Preset): void;
  onStep(direction: 1 | -1): void;
  onClose(): void;
  /** Set while the consent dialog covers the browser. */
  inert?: boolean;
}

const DIALS: [key: BoundKey, caption: string][] = [
  ["inputGain", "Input"],
  ["threshold", "Threshold"],
  ["saturation", "Saturation"],
  ["dryWet", "Dry/Wet"],
  ["outputGain", "Output"],
];

const windowSize = () => ({ width: Math.max(920, window.innerWidth), height: Math.max(400, window.innerHeight) });

// The panels hand the keyboard back to the host on every release, text fields or not.
const focusHost = () => post("focus_host_window");

function Dial({ value, caption, text }: { value: number; caption: string; text: string }) {
  const angle = -135 + 270 * value;
  return (
    <div class="browser-dial">
      <svg viewBox="0 0 44 44" width="44" height="44" aria-hidden="true">
        <circle cx="22" cy="22" r="19" class="browser-dial-face" />
        <line x1="22" y1="22" x2="22" y2="7" class="browser-dial-pointer" transform={`rotate(${angle} 22 22)`} />
      </svg>
      <span class="browser-dial-caption">{caption}</span>
      <span class="browser-dial-text">{text}</span>
    </div>
  );
}

/** The full-window list of presets with the shown preset's details. */
export function PresetBrowser(props: PresetBrowserProps) {
  const t = texts();
  const [size, setSize] = useState(windowSize);
  const [selectedId, setSelectedId] = useState<string | undefined>(undefined);
  const layer = useModalFocus<HTMLDivElement>();

  useEffect(() => {
    const onResize = () => setSize(windowSize());
    window.addEventListener("resize", onResize);
    return () => window.removeEventListener("resize", onResize);
  }, []);

  useEffect(() => {
    const frame = requestAnimationFrame(() => setSelectedId(props.activeId));
    return () => cancelAnimationFrame(frame);
  }, [props.activeId]);

  // The list is taller than the browser at its smaller sizes: bring the
  // selection into view when it is set on opening or by a load.
  const list = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (selectedId === undefined) return;
    list.current?.querySelector(`[data-preset-id="${CSS.escape(selectedId)}"]`)?.scrollIntoView({ block: "nearest" });
  }, [selectedId]);

  const shown = PRESETS.find((p) => p.id === selectedId) ?? presetById(props.activeId);
  const shownTexts = t.presets[shown.id];
  const active = presetById(props.activeId);

  return (
    <div
      ref={layer}
      tabIndex={-1}
      class="preset-browser"
      role="dialog"
      aria-modal="true"
      aria-label="Presets"
      inert={props.inert}
      style={{ width: `${size.width}px`, height: `${size.height}px` }}
    >
      <header class="header browser-header">
        <div class="header-left">
          <span class="browser-title">Presets</span>
        </div>
        <div class="header-centre">
          <PresetBar name={active.name} modified={props.modified} onStep={props.onStep} onName={props.onClose} />
        </div>
        <div class="header-right">
          <span class="browser-auto-snap">
            Auto Snap
            <HelpPopover paragraphs={t.autoSnapHelp} />
          </span>
          <Switch checked={props.autoSnap} label="Toggle Auto Snap" onChange={props.onAutoSnapChange} />
          <button type="button" class="browser-close" aria-label="Close" title="Close" onClick={props.onClose}>
            <span class="mark mark-cross" aria-hidden="true" />
          </button>
        </div>
      </header>
      <div class="browser-content">
        <div class="browser-list" ref={list} role="listbox" aria-label="Presets" onPointerUp={focusHost}>
          {PRESETS.map((p) => (
            <div
              key={p.id}
              role="option"
              aria-selected={p.id === shown.id}
              data-preset-id={p.id}
              class={`browser-entry${p.id === shown.id ? " selected" : ""}`}
              onClick={() => setSelectedId(p.id)}
              onDblClick={() => props.onLoad(p)}
            >
              <span class="browser-entry-name">
                {p.id === props.activeId ? <span class="active-dot" role="img" aria-label="Active preset" /> : null}
                {p.name}
              </span>
              <span class="browser-badges">
                {p.tags.map((tag) => (
                  <TagBadge key={tag} tag={tag} compact />
                ))}
              </span>
            </div>
          ))}
        </div>
        <div class="browser-detail" data-preset-id={shown.id} onPointerUp={focusHost}>
          <div class="browser-detail-head">
            <div>
              <h2 class="browser-detail-name">{shown.name}</h2>
              <div class="browser-badges">
                {shown.tags.map((tag) => (
                  <TagBadge key={tag} tag={tag} />
                ))}
              </div>
            </div>
            <button type="button" class="browser-load" onClick={() => props.onLoad(shown)}>
              Load
            </button>
          </div>
          <div class="browser-description">
            {shownTexts?.description.map((paragraph, k) => <p key={k}>{paragraph}</p>)}
            {shownTexts?.targetGainReduction ? <p>{shownTexts.targetGainReduction}</p> : null}
          </div>
          <hr class="browser-divider" />
          <div class="browser-dials">
            {DIALS.map(([key, caption]) => (
              <Dial key={key} value={shown.values[key]} caption={caption} text={fallbackText(key, shown.values[key])} />
            ))}
          </div>
          <div class="browser-round-badges">
            <span class="round-badge">
              Oversampling <strong>{shown.oversampling.mode.toUpperCase()}</strong>
            </span>
            <span class="round-badge">
              ADAA <strong>{shown.oversampling.adaa_enabled ? "ON" : "OFF"}</strong>
            </span>
          </div>
        </div>
      </div>
    </div>
  );
}
