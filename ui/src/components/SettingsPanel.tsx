import type { ComponentChildren } from "preact";
import { useRef, useState } from "preact/hooks";
import { applyHostFocusRule } from "../dom.js";
import type { OversamplingModel } from "../logic/OversamplingModel.js";
import { texts } from "../texts/index.js";

/** A "?" button that toggles a small panel of help paragraphs. */
export function HelpPopover({ paragraphs }: { paragraphs: readonly string[] }) {
  const [open, setOpen] = useState(false);
  return (
    <span class="help-popover">
      <button type="button" class="help-button" aria-label="Help" aria-expanded={open} onClick={() => setOpen(!open)}>
        ?
      </button>
      {open ? (
        <div class="help-panel">
          {paragraphs.map((p, k) => (
            <p key={k}>{p}</p>
          ))}
        </div>
      ) : null}
    </span>
  );
}

/** A small on/off switch. */
export function Switch({ checked, label, onChange }: { checked: boolean; label?: string; onChange(on: boolean): void }) {
  return (
    <button type="button" class={`switch${checked ? " on" : ""}`} aria-pressed={checked} aria-label={label} onClick={() => onChange(!checked)}>
      <span class="switch-dot" />
    </button>
  );
}

export interface SettingsPanelProps {
  oversampling: OversamplingModel;
  autoSnap: boolean;
  onAutoSnapChange(on: boolean): void;
  consent: boolean;
  onConsentChange(on: boolean): void;
  onSupportFile(): void;
  onClose(): void;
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
  const focus = (event: Event) => applyHostFocusRule(event.currentTarget as Element);
  return (
    <div
      class="settings-backdrop"
      onPointerDown={(e) => (pressedOnBackdrop.current = e.target === e.currentTarget)}
      onPointerUp={(e) => {
        if (pressedOnBackdrop.current && e.target === e.currentTarget) props.onClose();
        pressedOnBackdrop.current = false;
      }}
    >
      <div class="settings-panel" role="dialog" aria-label={t.dialog.title}>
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

/** Confirms what the support file holds before the plug-in builds it. */
export function SupportFileDialog({ onGenerate, onClose }: { onGenerate(): Promise<boolean>; onClose(): void }) {
  const t = texts().settings.supportFile;
  const [busy, setBusy] = useState(false);
  const busyRef = useRef(false);
  return (
    <div class="support-backdrop">
      <div class="support-dialog" role="dialog" aria-modal="true" aria-labelledby="support-title">
        <h2 id="support-title">{t.confirmTitle}</h2>
        <p>{t.confirmBody}</p>
        <div class="support-columns">
          <div>
            <h3>{t.includedTitle}</h3>
            {t.includedItems.map((item) => (
              <p key={item}>• {item}</p>
            ))}
          </div>
          <div>
            <h3>{t.excludedTitle}</h3>
            {t.excludedItems.map((item) => (
              <p key={item}>• {item}</p>
            ))}
          </div>
        </div>
        <div class="support-buttons">
          <button
            type="button"
            disabled={busy}
            onClick={(e) => {
              onClose();
              applyHostFocusRule(e.currentTarget as Element);
            }}
          >
            {t.cancel}
          </button>
          <button
            type="button"
            class="primary"
            disabled={busy}
            onClick={async () => {
              // The ref also stops a second click that lands before the re-render.
              if (busyRef.current) return;
              busyRef.current = true;
              setBusy(true);
              const ok = await onGenerate();
              busyRef.current = false;
              setBusy(false);
              if (ok) {
                onClose();
                applyHostFocusRule(null);
              }
            }}
          >
            {busy ? t.generating : t.confirmGenerate}
          </button>
        </div>
      </div>
    </div>
  );
}

/** The first-run question about diagnostic data; only its two buttons close it. */
export function DiagnosticsConsentDialog({ onAnswer }: { onAnswer(allow: boolean): void }) {
  const t = texts().consent;
  return (
    <div class="consent-backdrop">
      <div class="consent-dialog" role="dialog" aria-modal="true" aria-labelledby="consent-title">
        <h2 id="consent-title">{t.title}</h2>
        <p>{t.body}</p>
        <p>{t.privacy}</p>
        <p class="consent-note">{t.settings}</p>
        <div class="consent-buttons">
          <button type="button" class="outlined" onClick={() => onAnswer(false)}>
            {t.deny}
          </button>
          <button type="button" class="primary" onClick={() => onAnswer(true)}>
            {t.allow}
          </button>
        </div>
      </div>
    </div>
  );
}
