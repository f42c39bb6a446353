import type { ComponentChildren } from "preact";
import { useEffect, useRef } from "preact/hooks";
import { applyHostFocusRule } from "../dom.js";
import type { OversamplingModel } from "../logic/OversamplingModel.js";
import { useModalFocus } from "../focusTrap.js";
import { texts } from "../texts/index.js";
import { HelpPopover } from "./HelpPopover.js";

export interface SettingsPanelProps {
  oversampling: OversamplingModel;
  autoSnap: boolean;
  onAutoSnapChange(on: boolean): void;
  consent: boolean;
  onConsentChange(on: boolean): void;
  onSupportFile(): void;
  onClose(): void;
  /** Set while a dialog above covers the panel. */
  inert?: boolean;
}

function Row({ title, help, children }: { title: string; help?: readonly string[]; children: ComponentChildren }) {
  return (
    <div class="settings-row">
      <span class="settings-label">
        {title}
        {help ? <HelpPopover paragraphs={help} /> : null}
      </span>
      {children}
    </div>
  );
}

export function SettingsPanel(props: SettingsPanelProps) {
  const t = texts().settings;
  const { oversampling: model } = props;
  const state = model.state;
  const pressedOnBackdrop = useRef(false);
  const layer = useModalFocus<HTMLDivElement>();
  // The opening read may have failed or gone unanswered: ask again.
  useEffect(() => model.reloadIfUnknown(), []);
  const focus = (event: Event) => applyHostFocusRule(event.currentTarget as Element);
  return (
    <div
      class="settings-backdrop"
      inert={props.inert}
      onPointerDown={(e) => (pressedOnBackdrop.current = e.target === e.currentTarget)}
      onPointerUp={(e) => {
        if (pressedOnBackdrop.current && e.target === e.currentTarget) props.onClose();
        pressedOnBackdrop.current = false;
      }}
    >
      <div ref={layer} tabIndex={-1} class="settings-panel" role="dialog" aria-modal="true" aria-label={t.dialog.title}>
        <div class="settings-header">
          <span class="settings-title">{t.dialog.title}</span>
          <button type="button" class="settings-close" aria-label={t.dialog.close} title={t.dialog.close} onClick={props.onClose}>
            ×
          </button>
        </div>
        <Row title={t.preset.autoSnap}>
          <input
            type="checkbox"
            aria-label={t.preset.autoSnap}
            checked={props.autoSnap}
            onChange={(e) => {
              props.onAutoSnapChange((e.currentTarget as HTMLInputElement).checked);
              focus(e);
            }}
          />
        </Row>
        <Row title={t.oversampling.title} help={t.oversampling.help}>
          <select
            aria-label={t.oversampling.title}
            value={state?.mode ?? ""}
            onChange={(e) => {
              void model.setOversampling({ mode: (e.currentTarget as HTMLSelectElement).value });
              focus(e);
            }}
          >
            {(model.metadata?.modes ?? [])
              .filter((m) => m.value !== "custom")
              .map((m) => (
                <option key={m.value} value={m.value}>
                  {m.label}
                </option>
              ))}
          </select>
        </Row>
        <Row title={t.adaa.title} help={t.adaa.help}>
          <input
            type="checkbox"
            aria-label={t.adaa.title}
            checked={state?.adaa_enabled ?? false}
            onChange={(e) => {
              void model.setOversampling({ adaa_enabled: (e.currentTarget as HTMLInputElement).checked });
            }}
          />
        </Row>
        <div class="settings-divider" />
        <Row title={t.supportFile.title} help={[t.supportFile.help, t.supportFile.privacy]}>
          <button type="button" class="small-button" onClick={props.onSupportFile}>
            {t.supportFile.generate}
          </button>
        </Row>
        <Row title={t.diagnostics.title} help={[t.diagnostics.help]}>
          <input
            type="checkbox"
            aria-label={t.diagnostics.title}
            checked={props.consent}
            onChange={(e) => {
              props.onConsentChange((e.currentTarget as HTMLInputElement).checked);
              focus(e);
            }}
          />
        </Row>
        {model.error !== "" ? <div class="settings-error">{model.error}</div> : null}
      </div>
    </div>
  );
}
