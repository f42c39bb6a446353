/** A small on/off switch. */
export function Switch({ checked, label, onChange }: { checked: boolean; label?: string; onChange(on: boolean): void }) {
  return (
    <button type="button" class={`switch${checked ? " on" : ""}`} aria-pressed={checked} aria-label={label} onClick={() => onChange(!checked)}>
      <span class="switch-dot" />
    </button>
  );
}
