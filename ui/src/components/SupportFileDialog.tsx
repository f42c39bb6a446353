import { applyHostFocusRule } from "../dom.js";
import { useModalFocus } from "../focusTrap.js";
import { texts } from "../texts/index.js";

/** A support-file build: none, waiting within the time limit, or past it and still waiting. */
export type SupportFileBuild = "idle" | "running" | "late";

/**
 * Confirms what the support file holds before the plug-in builds it. While a
 * build runs both buttons are disabled; once it is past its time limit Cancel
 * works again, but Generate waits for the plug-in's answer.
 */
export function SupportFileDialog({
  build,
  onGenerate,
  onClose,
  inert,
}: {
  build: SupportFileBuild;
  onGenerate(): Promise<boolean>;
  onClose(): void;
  inert?: boolean;
}) {
  const t = texts().settings.supportFile;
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
            disabled={build === "running"}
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
            disabled={build !== "idle"}
            onClick={async () => {
              // A second click before the re-render gets false at once.
              if (await onGenerate()) {
                onClose();
                applyHostFocusRule(null);
              }
            }}
          >
            {build !== "idle" ? t.generating : t.confirmGenerate}
          </button>
        </div>
      </div>
    </div>
  );
}
