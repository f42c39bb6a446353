import { useLayoutEffect, useRef, useState } from "preact/hooks";
import { SNAP_TARGETS } from "../logic/snapAdjust.js";
import { texts } from "../texts/index.js";

export interface SnapMenuProps {
  onSnap(): void;
  onTarget(targetDb: number): void;
}

/** The split "Snap" button with its menu of three targets. */
export function SnapMenu({ onSnap, onTarget }: SnapMenuProps) {
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  const label = texts().snapMenuLabel;

  useLayoutEffect(() => {
    if (!open) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") setOpen(false);
    };
    const onPress = (event: PointerEvent) => {
      if (!(event.target instanceof Node) || !root.current?.contains(event.target)) setOpen(false);
    };
    document.addEventListener("keydown", onKey);
    document.addEventListener("pointerdown", onPress, true);
    return () => {
      document.removeEventListener("keydown", onKey);
      document.removeEventListener("pointerdown", onPress, true);
    };
  }, [open]);

  return (
    <div class="snap-split" ref={root}>
      <button type="button" class="snap-button" onClick={onSnap}>
        Snap
      </button>
      <button
        type="button"
        class="snap-toggle"
        aria-label={label}
        title={label}
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
      >
        <span class="mark mark-down" aria-hidden="true" />
      </button>
      {open ? (
        <div class="snap-menu" role="menu" aria-label={label}>
          {SNAP_TARGETS.map((target) => (
            <button
              type="button"
              role="menuitem"
              class="snap-menu-item"
              key={target.id}
              data-target={target.id}
              onClick={() => {
                setOpen(false);
                onTarget(target.targetDb);
              }}
            >
              <span>{target.label}</span>
              <span class="snap-menu-gr">{`-${target.targetDb} dB GR`}</span>
            </button>
          ))}
        </div>
      ) : null}
    </div>
  );
}
