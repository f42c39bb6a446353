import { useLayoutEffect, useRef, useState } from "preact/hooks";
import { firstNumberText } from "../logic/typedNumber.js";
import { applyHostFocusRule } from "../dom.js";

export interface EditableValueTextProps {
  /** The parameter's name: screen readers announce it with the value. */
  label: string;
  text: string;
  disabled?: boolean;
  onCommit?(text: string): void;
}

/** A value text that turns into a text field on click, Enter or Space. */
export function EditableValueText({ label, text, disabled, onCommit }: EditableValueTextProps) {
  const [editing, setEditing] = useState(false);
  const input = useRef<HTMLInputElement>(null);
  const settled = useRef(false);
  const editable = !disabled && onCommit !== undefined;

  // Focus at once, before the host-focus rule's 0 ms check after the click
  // that opened the editor; otherwise the host would take the keyboard.
  useLayoutEffect(() => {
    if (!editing || input.current === null) return;
    input.current.focus();
    input.current.select();
  }, [editing]);

  const start = () => {
    if (!editable) return;
    settled.current = false;
    setEditing(true);
  };
  const commit = (value: string) => {
    if (settled.current) return;
    settled.current = true;
    setEditing(false);
    onCommit?.(value);
    applyHostFocusRule();
  };
  const cancel = () => {
    if (settled.current) return;
    settled.current = true;
    setEditing(false);
    applyHostFocusRule();
  };

  if (editing) {
    return (
      <input
        ref={input}
        class="value-editor"
        type="text"
        aria-label={label}
        value={firstNumberText(text) ?? text}
        onPointerDown={(event) => event.stopPropagation()}
        onKeyDown={(event) => {
          if (event.key === "Enter") {
            event.preventDefault();
            commit(event.currentTarget.value);
          } else if (event.key === "Escape") {
            event.preventDefault();
            cancel();
          }
        }}
        onBlur={(event) => commit(event.currentTarget.value)}
      />
    );
  }
  return (
    <span
      class={`value-text${editable ? " value-text-editable" : ""}`}
      role="button"
      aria-label={`${label}, ${text}`}
      tabIndex={editable ? 0 : -1}
      onPointerDown={(event) => event.stopPropagation()}
      onClick={(event) => {
        event.stopPropagation();
        start();
      }}
      onKeyDown={(event) => {
        if (event.key === "Enter" || event.key === " ") {
          event.preventDefault();
          start();
        }
      }}
    >
      {text}
    </span>
  );
}
