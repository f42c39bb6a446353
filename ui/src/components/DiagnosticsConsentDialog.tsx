import { useModalFocus } from "../focusTrap.js";
import { texts } from "../texts/index.js";

/** The first-run question about diagnostic data; only its two buttons close it. */
export function DiagnosticsConsentDialog({ onAnswer }: { onAnswer(allow: boolean): void }) {
  const t = texts().consent;
  const layer = useModalFocus<HTMLDivElement>();
  return (
    <div class="consent-backdrop">
      <div ref={layer} tabIndex={-1} class="consent-dialog" role="dialog" aria-modal="true" aria-labelledby="consent-title">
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
