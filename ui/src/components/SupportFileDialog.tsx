import { useRef, useState } from "preact/hooks";
import { applyHostFocusRule } from "../dom.js";
import { useModalFocus } from "../focusTrap.js";
import { texts } from "../texts/index.js";

/** Confirms what the support file holds before the plug-in builds it. */
export function SupportFileDialog({ onGenerate, onClose, inert }: { onGenerate(): Promise<boolean>; onClose(): void; inert?: boolean }) {
  const t = texts().settings.supportFile;
  const [busy, setBusy] = useState(false);
  const busyRef = useRef(false);
  const layer = useModalFocus<HTMLDivElement>();
  return (
    <div class="support-backdrop" inert={inert}>
      <div ref={layer} tabIndex={-1} class="support-dialog" role="dialog" aria-modal="true" aria-labelledby="support-title">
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
