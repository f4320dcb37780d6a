// A row of segments of which one is chosen: a radio group that is one Tab stop (the chosen
// segment, or the first while none is), where the arrow keys move to the next or previous
// segment and choose it, wrapping at the ends; a click chooses too.
import { useRef } from "preact/hooks";

export interface Segment<T> {
  value: T;
  label: string;
  // The class the segment wears while it is the chosen one.
  selectedClass: string;
  tooltip?: string;
}

const STEPS: Record<string, number> = { ArrowRight: 1, ArrowDown: 1, ArrowLeft: -1, ArrowUp: -1 };

export function SegmentedControl<T>({ label, segments, value, disabled, onChange }: {
  label: string;
  segments: readonly Segment<T>[];
  value: T;
  disabled?: boolean;
  onChange(value: T): void;
}) {
  const buttons = useRef<(HTMLButtonElement | null)[]>([]);
  const chosen = segments.findIndex((segment) => segment.value === value);
  const stop = chosen >= 0 ? chosen : 0;
  const choose = (index: number) => {
    const segment = segments[index];
    if (segment && segment.value !== value) onChange(segment.value);
  };
  const onKeyDown = (index: number, event: KeyboardEvent) => {
    const step = STEPS[event.key];
    if (step === undefined || event.altKey || event.ctrlKey || event.metaKey) return;
    event.preventDefault();
    event.stopPropagation();
    const next = (index + step + segments.length) % segments.length;
    buttons.current[next]?.focus();
    choose(next);
  };
  return (
    <div class="segmented" role="radiogroup" aria-label={label}>
      {segments.map((segment, index) => (
        <button
          ref={(element) => {
            buttons.current[index] = element;
          }}
          type="button"
          role="radio"
          aria-checked={index === chosen}
          tabIndex={index === stop ? 0 : -1}
          class={`segment${index === chosen ? ` ${segment.selectedClass}` : ""}`}
          data-tooltip={segment.tooltip}
          disabled={disabled}
          onClick={() => choose(index)}
          onKeyDown={(event) => onKeyDown(index, event)}
        >
          {segment.label}
        </button>
      ))}
    </div>
  );
}
