// The value text under a knob; clicking it (or Enter or Space on it) opens a field for a
// typed value. Enter or leaving the field commits, Escape cancels; only the first counts.
import { useLayoutEffect, useRef, useState } from "preact/hooks";
import { restoreHostFocus } from "../../host/keyRouting";
import { editableNumberText } from "../../model/valueText";

export interface ValueTextProps {
  text: string;
  large: boolean;
  disabled: boolean;
  label: string;
  tooltip?: string;
  fieldTooltip?: string;
  onCommit(text: string): void;
}

export function ValueText({ text, large, disabled, label, tooltip, fieldTooltip, onCommit }: ValueTextProps) {
  const [editing, setEditing] = useState(false);
  const closed = useRef(false);
  const field = useRef<HTMLInputElement>(null);
  const composing = useRef(false);

  // The field takes the keyboard as soon as it is in the page, before the pointer release that
  // opened it hands the keyboard back to the host (a zero-delay timeout that leaves it alone
  // only while text entry has focus). An effect after the next paint would come too late.
  useLayoutEffect(() => {
    if (editing && field.current) {
      field.current.focus();
      field.current.select();
    }
  }, [editing]);

  const open = () => {
    if (disabled) return;
    closed.current = false;
    setEditing(true);
  };

  const close = (commit: boolean) => {
    if (closed.current) return;
    closed.current = true;
    const typed = field.current?.value ?? "";
    // Leave the field before it goes, so that the keyboard returns to the host below: a
    // removed field that still held focus would keep the page's keyboard.
    if (field.current && field.current === document.activeElement) field.current.blur();
    setEditing(false);
    if (commit) onCommit(typed);
    restoreHostFocus();
  };

  const stop = (event: Event) => event.stopPropagation();
  const sizeClass = large ? "value-text--large" : "value-text--small";

  if (editing) {
    return (
      <input
        ref={field}
        class={`value-text__field ${sizeClass}`}
        type="text"
        inputMode="decimal"
        aria-label={label}
        data-tooltip={fieldTooltip}
        defaultValue={editableNumberText(text)}
        spellcheck={false}
        onPointerDown={stop}
        onClick={stop}
        onDblClick={stop}
        onCompositionStart={() => (composing.current = true)}
        onCompositionEnd={() => (composing.current = false)}
        onKeyDown={(event) => {
          if (composing.current || event.isComposing || event.keyCode === 229) return;
          if (event.key === "Enter") {
            event.preventDefault();
            close(true);
          } else if (event.key === "Escape") {
            event.preventDefault();
            close(false);
          }
        }}
        onBlur={() => close(true)}
      />
    );
  }
  return (
    <div
      class={`value-text ${sizeClass}${disabled ? " value-text--disabled" : ""}`}
      role="button"
      tabIndex={disabled ? -1 : 0}
      aria-label={`${label}: ${text}`}
      aria-disabled={disabled}
      data-tooltip={tooltip}
      onPointerDown={stop}
      onDblClick={stop}
      onClick={(event) => {
        event.stopPropagation();
        open();
      }}
      onKeyDown={(event) => {
        if (event.key === "Enter" || event.key === " ") {
          event.preventDefault();
          event.stopPropagation();
          open();
        }
      }}
    >
      {text}
    </div>
  );
}
