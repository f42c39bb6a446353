export interface PresetBarProps {
  name: string;
  modified: boolean;
  onStep(direction: 1 | -1): void;
  onName(): void;
}

/** "<", the active preset's name (with " *" when modified) and ">". */
export function PresetBar({ name, modified, onStep, onName }: PresetBarProps) {
  const shown = modified ? `${name} *` : name;
  return (
    <div class="preset-bar" role="group" aria-label="Preset">
      <button type="button" class="preset-step" aria-label="Previous preset" title="Previous preset" onClick={() => onStep(-1)}>
        &lt;
      </button>
      <button type="button" class="preset-name" title={shown} onClick={onName}>
        {shown}
      </button>
      <button type="button" class="preset-step" aria-label="Next preset" title="Next preset" onClick={() => onStep(1)}>
        &gt;
      </button>
    </div>
  );
}
