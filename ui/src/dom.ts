// Page-wide DOM rules: which elements take text, the context menu, Enter on
// text fields, and handing the keyboard focus back to the host window.
import { post } from "./bridge/webviewBridge.js";

function isEditable(el: Element): boolean {
  const attr = el.getAttribute("contenteditable");
  return attr === "" || attr === "true" || (el instanceof HTMLElement && el.isContentEditable);
}

/** A text area, a select, an input other than a range or checkbox, or an editable element. */
export function isTextEntryElement(target: EventTarget | null | undefined): boolean {
  if (!(target instanceof Element)) return false;
  if (target instanceof HTMLTextAreaElement || target instanceof HTMLSelectElement) return true;
  if (target instanceof HTMLInputElement) return target.type !== "range" && target.type !== "checkbox";
  return isEditable(target);
}

function allowsContextMenu(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  return (
    target.closest('input, textarea, select, [contenteditable=""], [contenteditable="true"], [data-allow-context-menu="true"]') !==
    null
  );
}

/** Sets the flex-gap fallback class, the language attributes and the document listeners. */
export function installPageRules(language: string): void {
  const probe = document.createElement("div");
  probe.style.cssText = "display:flex;flex-direction:column;row-gap:1px;position:absolute;visibility:hidden";
  probe.append(document.createElement("div"), document.createElement("div"));
  document.body.append(probe);
  if (probe.scrollHeight !== 1) document.documentElement.classList.add("no-flex-gap");
  probe.remove();

  document.documentElement.lang = language;
  document.documentElement.dataset.locale = language;

  window.addEventListener(
    "contextmenu",
    (event) => {
      if (!allowsContextMenu(event.target)) event.preventDefault();
    },
    true,
  );

  // Enter in a text field must not reach the host (it would trigger its
  // transport or default button); the page's own Enter handlers run first.
  let enterHeld = false;
  const swallowEnter = (event: KeyboardEvent) => {
    if (event.key === "Enter" && isTextEntryElement(event.target)) {
      enterHeld = true;
      event.preventDefault();
      event.stopPropagation();
    }
  };
  document.addEventListener("keydown", swallowEnter);
  document.addEventListener("keypress", swallowEnter);
  document.addEventListener(
    "keyup",
    (event) => {
      if (event.key === "Enter" && enterHeld) {
        enterHeld = false;
        event.preventDefault();
        event.stopPropagation();
      }
    },
    true,
  );
}

/** Gives the keyboard back to the host unless a text field has (or is about to get) it. */
export function applyHostFocusRule(target?: EventTarget | null): void {
  if (target !== undefined && target !== null && isTextEntryElement(target)) return;
  if (isTextEntryElement(document.activeElement)) return;
  setTimeout(() => {
    if (isTextEntryElement(document.activeElement)) return;
    post("focus_host_window");
  }, 0);
}
