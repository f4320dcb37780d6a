// A rotary knob: drag, wheel and trackpad scrolling, double-click and Alt-click reset, and an
// editable value text below. Gestures become onBegin / onChange / onEnd calls.
import { useEffect, useLayoutEffect, useRef } from "preact/hooks";
import { clamp } from "../../model/params";
import { KnobFace } from "./KnobFace";
import { DRAG_THRESHOLD_PX, dragChange, isFine, wheelChange, type ArcKind } from "./knobGeometry";
import { ValueText } from "./ValueText";
import { finishWheelGesture, wheelStep } from "./wheelGesture";

// The smallest size a label is set in, to stay legible.
const LABEL_MIN_PX = 11;
// A label may take this many lines before it is set smaller.
const LABEL_MAX_LINES = 2;

const LABEL_LINE_HEIGHT = 1.3;

function labelLineHeight(size: number): number {
  return Math.round(size * LABEL_LINE_HEIGHT);
}

// Whether the label's text, set in `size` px, stays within `maxWidth` in at most LABEL_MAX_LINES lines.
function labelFits(inner: HTMLElement, maxWidth: number, size: number): boolean {
  const box = inner.getBoundingClientRect();
  const width = Math.max(box.width, inner.scrollWidth);
  const lines = Math.round(box.height / (size * LABEL_LINE_HEIGHT));
  return width <= maxWidth + 0.5 && lines <= LABEL_MAX_LINES;
}

// Where the label tables allow a line break between two words that have no space between them
// (Japanese, Chinese): U+200B, which names and tooltips leave out.
const WORD_BREAK = /\u200b/g;

export function withoutBreakMarks(label: string): string {
  return label.replace(WORD_BREAK, "");
}

// What a screen reader reads as the slider's value: the value in the control's unit.
export interface KnobReading {
  min: number;
  max: number;
  now: number;
}

export interface KnobProps {
  id: string;
  value: number;
  reading?: KnobReading;
  defaultValue: number;
  disabled?: boolean;
  size: number;
  arc: ArcKind;
  lineWidth: number;
  indicatorMargin: number;
  labelSize: number;
  label: string;
  displayText: string;
  large?: boolean;
  knobTooltip?: string;
  labelTooltip?: string;
  valueTooltip?: string;
  fieldTooltip?: string;
  labelGap?: number;
  // Labels wider than this (CSS pixels) wrap to a second line (see LABEL_MAX_LINES).
  labelMaxWidth?: number;
  onBegin(): void;
  onChange(value: number): void;
  onEnd(): void;
  onTextCommit(text: string): void;
}

interface DragState {
  pointerId: number;
  startX: number;
  startY: number;
  lastX: number;
  lastY: number;
  value: number;
  alt: boolean;
  dragged: boolean;
}

export function Knob(props: KnobProps) {
  const { value, disabled = false, size } = props;
  const drag = useRef<DragState | null>(null);
  // Whether the last and the one-before-last pointer gestures were drags.
  const history = useRef<[boolean, boolean]>([false, false]);
  const latest = useRef(value);
  const callbacks = useRef(props);
  callbacks.current = props;
  if (!drag.current) latest.current = value;
  const owner = useRef({}).current;
  const labelRef = useRef<HTMLDivElement>(null);
  const labelTextRef = useRef<HTMLSpanElement>(null);
  const name = withoutBreakMarks(props.label);

  // A label longer than its column wraps to a second line between its words (never inside one),
  // which grows upwards so that the dials of a row stay aligned; a label whose words do not fit
  // two lines is set smaller, in whole pixels (WebKit draws text at whole sizes) down to
  // LABEL_MIN_PX, and only there may a word break inside itself. It is fitted again whenever its size changes: a language's glyphs load only
  // once its text is shown, after the first fitting was made with a fallback font.
  useLayoutEffect(() => {
    const element = labelRef.current;
    const inner = labelTextRef.current;
    const maxWidth = props.labelMaxWidth;
    if (!element || !inner || !maxWidth) return;
    const fit = () => {
      delete element.dataset.breakWords;
      for (let size = props.labelSize; ; size -= 1) {
        if (element.style.fontSize !== `${size}px`) element.style.fontSize = `${size}px`;
        if (labelFits(inner, maxWidth, size)) return;
        if (size <= LABEL_MIN_PX) break;
      }
      // Only a word too long for the column at the smallest size may break inside itself.
      element.dataset.breakWords = "";
    };
    fit();
    if (typeof ResizeObserver === "undefined") return;
    // Fitted on the next frame: a size set inside the observer's callback would resize what it
    // observes before the callback returns.
    let frame = 0;
    const observer = new ResizeObserver(() => {
      cancelAnimationFrame(frame);
      frame = requestAnimationFrame(fit);
    });
    observer.observe(inner);
    return () => {
      cancelAnimationFrame(frame);
      observer.disconnect();
    };
  }, [props.label, props.labelSize, props.labelMaxWidth]);

  useEffect(() => () => finishWheelGesture(owner), [owner]);
  useEffect(() => {
    if (disabled) finishWheelGesture(owner);
  }, [disabled, owner]);

  const change = (next: number) => {
    latest.current = next;
    callbacks.current.onChange(next);
  };

  const onPointerDown = (event: PointerEvent) => {
    if (disabled || event.button !== 0) return;
    event.preventDefault();
    drag.current = {
      pointerId: event.pointerId,
      startX: event.clientX,
      startY: event.clientY,
      lastX: event.clientX,
      lastY: event.clientY,
      value: latest.current,
      alt: event.altKey,
      dragged: false,
    };
    (event.currentTarget as HTMLElement).setPointerCapture?.(event.pointerId);
    callbacks.current.onBegin();
  };

  const onPointerMove = (event: PointerEvent) => {
    const state = drag.current;
    if (!state || state.pointerId !== event.pointerId) return;
    if (!state.dragged && Math.hypot(event.clientX - state.startX, event.clientY - state.startY) >= DRAG_THRESHOLD_PX) {
      state.dragged = true;
    }
    if (state.alt && !state.dragged) {
      state.lastX = event.clientX;
      state.lastY = event.clientY;
      return;
    }
    state.alt = false;
    const delta = dragChange(event.clientX - state.lastX, event.clientY - state.lastY, isFine(event));
    state.lastX = event.clientX;
    state.lastY = event.clientY;
    if (delta === 0) return;
    state.value = clamp(state.value + delta, 0, 1);
    change(state.value);
  };

  const finish = (event: PointerEvent, cancelled: boolean) => {
    const state = drag.current;
    if (!state || state.pointerId !== event.pointerId) return;
    drag.current = null;
    history.current = [state.dragged, history.current[0]];
    if (!cancelled && state.alt && !state.dragged) change(callbacks.current.defaultValue);
    const element = event.currentTarget as HTMLElement;
    if (element.hasPointerCapture?.(event.pointerId)) element.releasePointerCapture(event.pointerId);
    callbacks.current.onEnd();
  };

  const onDblClick = () => {
    if (disabled) return;
    if (history.current[0] || history.current[1]) return;
    callbacks.current.onBegin();
    change(callbacks.current.defaultValue);
    callbacks.current.onEnd();
  };

  const onWheel = (event: WheelEvent) => {
    if (disabled || drag.current) return;
    const delta = wheelChange({
      deltaX: event.deltaX,
      deltaY: event.deltaY,
      deltaMode: event.deltaMode,
      shiftKey: event.shiftKey,
      fine: isFine(event),
      invertedFromDevice: (event as WheelEvent & { webkitDirectionInvertedFromDevice?: boolean }).webkitDirectionInvertedFromDevice === true,
    });
    if (delta === 0) return;
    event.preventDefault();
    wheelStep(owner, { onBegin: () => callbacks.current.onBegin(), onEnd: () => callbacks.current.onEnd() }, () =>
      change(clamp(latest.current + delta, 0, 1)),
    );
  };

  return (
    <div class={`knob${props.large ? " knob--large" : " knob--small"}${disabled ? " knob--disabled" : ""}`}>
      <div
        ref={labelRef}
        class={`knob__label${props.labelMaxWidth ? " knob__label--wrapping" : ""}`}
        style={{
          fontSize: `${props.labelSize}px`,
          // The box is one line of the label's full size; a second line grows upwards.
          height: `${labelLineHeight(props.labelSize)}px`,
          lineHeight: props.labelMaxWidth ? undefined : `${labelLineHeight(props.labelSize)}px`,
          marginBottom: props.labelGap,
          width: props.labelMaxWidth,
        }}
        data-tooltip={props.labelTooltip}
      >
        <span ref={labelTextRef} class="knob__label-text">
          {props.label}
        </span>
      </div>
      <div
        class="knob__dial"
        role="slider"
        aria-label={name}
        aria-valuemin={props.reading?.min ?? 0}
        aria-valuemax={props.reading?.max ?? 1}
        aria-valuenow={props.reading?.now ?? value}
        aria-valuetext={props.displayText}
        aria-disabled={disabled}
        data-knob={props.id}
        data-tooltip={props.knobTooltip}
        style={{ width: `${size}px`, height: `${size}px` }}
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={(event) => finish(event, false)}
        onPointerCancel={(event) => finish(event, true)}
        onDblClick={onDblClick}
        onWheel={onWheel}
      >
        <KnobFace
          value={value}
          size={size}
          arc={props.arc}
          lineWidth={props.lineWidth}
          margin={props.indicatorMargin}
          disabled={disabled}
          gradientId={`knob-face-${props.id}`}
        />
      </div>
      <div style={{ marginTop: props.labelGap }}>
        <ValueText
          text={props.displayText}
          large={!!props.large}
          disabled={disabled}
          label={name}
          tooltip={props.valueTooltip}
          fieldTooltip={props.fieldTooltip}
          onCommit={(typed) => callbacks.current.onTextCommit(typed)}
        />
      </div>
    </div>
  );
}
