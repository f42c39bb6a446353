import { useEffect, useRef } from "preact/hooks";
import { invoke } from "../bridge/webviewBridge.js";
import { applyHostFocusRule } from "../dom.js";

interface Size {
  width: number;
  height: number;
}

interface GripDrag {
  pointerId: number;
  x: number;
  y: number;
  width: number;
  height: number;
}

const toSize = (d: GripDrag, event: PointerEvent): Size => ({
  width: Math.max(1, Math.round(d.width + event.clientX - d.x)),
  height: Math.max(1, Math.round(d.height + event.clientY - d.y)),
});

/**
 * Asks the host for a new editor size while dragged: at most one request per
 * animation frame and never two at once; the size at release is sent last.
 */
export function ResizeGrip({ inert }: { inert?: boolean }) {
  const drag = useRef<GripDrag | null>(null);
  const pending = useRef<Size | null>(null);
  const frame = useRef<number | null>(null);
  const sending = useRef(false);

  const runSender = async () => {
    if (sending.current) return;
    sending.current = true;
    while (pending.current !== null) {
      const size = pending.current;
      pending.current = null;
      await invoke("request_gui_resize", { request: size }).catch(() => undefined);
    }
    sending.current = false;
  };

  useEffect(() => {
    const move = (event: PointerEvent) => {
      const d = drag.current;
      if (d === null || event.pointerId !== d.pointerId) return;
      pending.current = toSize(d, event);
      if (frame.current === null) {
        frame.current = requestAnimationFrame(() => {
          frame.current = null;
          void runSender();
        });
      }
    };
    const end = (event: PointerEvent) => {
      const d = drag.current;
      if (d === null || event.pointerId !== d.pointerId) return;
      drag.current = null;
      pending.current = toSize(d, event);
      void runSender();
      applyHostFocusRule(event.target);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", end);
    window.addEventListener("pointercancel", end);
    return () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", end);
      window.removeEventListener("pointercancel", end);
      if (frame.current !== null) cancelAnimationFrame(frame.current);
    };
  }, []);

  return (
    <button
      type="button"
      class="resize-grip"
      inert={inert}
      aria-label="Resize plugin window"
      title="Resize plugin window"
      onPointerDown={(event) => {
        drag.current = {
          pointerId: event.pointerId,
          x: event.clientX,
          y: event.clientY,
          width: window.innerWidth,
          height: window.innerHeight,
        };
        try {
          event.currentTarget.setPointerCapture(event.pointerId);
        } catch {
          // The window listeners still follow the pointer.
        }
        event.preventDefault();
      }}
    >
      <svg viewBox="0 0 30 30" width="30" height="30" aria-hidden="true">
        <path d="M22 10 L10 22 M22 15 L15 22 M22 20 L20 22" stroke="currentColor" stroke-width="1.5" stroke-linecap="round" />
      </svg>
    </button>
  );
}
