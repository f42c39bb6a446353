// While a modal layer is open everything behind it is inert; Tab and
// Shift+Tab then cycle through what is left (the layer and anything stacked
// above it) instead of leaving the page.
import type { RefObject } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";

const CANDIDATES = 'button, input, select, textarea, a[href], [tabindex]:not([tabindex="-1"])';

function tabbable(el: HTMLElement): boolean {
  if (el.tabIndex < 0 || el.closest("[inert]") !== null) return false;
  if ((el as HTMLButtonElement).disabled) return false;
  return el.getClientRects().length > 0;
}

/** The elements Tab reaches now, in document order. */
export function tabbableElements(root: ParentNode = document): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(CANDIDATES)].filter(tabbable);
}

/** Keeps Tab inside the live part of the page; returns the removal. */
export function trapTabKey(): () => void {
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key !== "Tab" || event.altKey || event.ctrlKey || event.metaKey) return;
    const items = tabbableElements();
    const at = items.indexOf(document.activeElement as HTMLElement);
    let next: HTMLElement | undefined;
    if (at === -1) next = event.shiftKey ? items[items.length - 1] : items[0];
    else if (!event.shiftKey && at === items.length - 1) next = items[0];
    else if (event.shiftKey && at === 0) next = items[items.length - 1];
    else return;
    event.preventDefault();
    next?.focus();
  };
  document.addEventListener("keydown", onKeyDown, true);
  return () => document.removeEventListener("keydown", onKeyDown, true);
}

/**
 * For a modal layer opened from a control: takes the keyboard into the layer
 * when it opens (its element is focusable by script, tabIndex -1) and gives it
 * back to that control when the layer closes, unless the focus has moved on to
 * something else meanwhile. Returns the ref for the layer's element.
 */
export function useModalFocus<T extends HTMLElement>(): RefObject<T> {
  const layer = useRef<T>(null);
  // Read while the layer first renders, before the layers below turn inert.
  const [opener] = useState(() => document.activeElement);
  useEffect(() => {
    layer.current?.focus({ preventScroll: true });
    return () => {
      const focused = document.activeElement;
      if (focused !== null && focused !== document.body && !(layer.current?.contains(focused) ?? false)) return;
      if (!(opener instanceof HTMLElement) || opener === document.body) return;
      // After the close has rendered: until then the opener may still be inert.
      queueMicrotask(() => {
        const now = document.activeElement;
        if ((now === null || now === document.body) && opener.isConnected) opener.focus({ preventScroll: true });
      });
    };
  }, []);
  return layer;
}
