import { useState } from "preact/hooks";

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
