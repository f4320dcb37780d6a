// The page's own tooltips. An element names its tooltip with `data-tooltip`; resting the
// pointer on it shows the text beside the pointer, inside the window, above everything else.
// The page never uses `title` for this: the web view's native tooltip is a window of its own,
// which a host window without a compositor shows as an empty black box, and which no page
// style reaches.
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";

export const TOOLTIP_DELAY_MS = 600;
const OFFSET_X = 12;
const OFFSET_Y = 20;
const MARGIN = 8;

interface Shown {
  text: string;
  x: number;
  y: number;
}

function tooltipOwner(target: EventTarget | null): HTMLElement | null {
  if (!(target instanceof Element)) return null;
  const owner = target.closest<HTMLElement>("[data-tooltip]");
  return owner && owner.dataset.tooltip ? owner : null;
}

// Keeps a box of `width` x `height` placed at the pointer plus the offset inside the window,
// flipping it to the pointer's other side where it would leave the window.
export function tooltipPlacement(x: number, y: number, width: number, height: number, viewWidth: number, viewHeight: number) {
  let left = x + OFFSET_X;
  let top = y + OFFSET_Y;
  if (left + width > viewWidth - MARGIN) left = Math.max(MARGIN, Math.min(x - OFFSET_X - width, viewWidth - MARGIN - width));
  if (top + height > viewHeight - MARGIN) top = Math.max(MARGIN, y - MARGIN - height);
  return { left, top };
}

export function TooltipLayer() {
  const [shown, setShown] = useState<Shown | null>(null);
  const [place, setPlace] = useState<{ left: number; top: number } | null>(null);
  const box = useRef<HTMLDivElement>(null);

  useEffect(() => {
    let owner: HTMLElement | null = null;
    let timer: ReturnType<typeof setTimeout> | undefined;
    // A press, the wheel or a key ends the tooltip until the pointer leaves the element.
    let dismissed = false;
    let pointer = { x: 0, y: 0 };
    const cancel = () => {
      if (timer !== undefined) clearTimeout(timer);
      timer = undefined;
      setShown(null);
    };
    const arm = () => {
      if (timer !== undefined) clearTimeout(timer);
      timer = setTimeout(() => {
        timer = undefined;
        const text = owner?.dataset.tooltip;
        if (owner && text && !dismissed && owner.isConnected) setShown({ text, x: pointer.x, y: pointer.y });
      }, TOOLTIP_DELAY_MS);
    };
    const onOver = (event: PointerEvent) => {
      pointer = { x: event.clientX, y: event.clientY };
      const next = tooltipOwner(event.target);
      if (next === owner) return;
      owner = next;
      dismissed = false;
      cancel();
      if (owner && event.buttons === 0) arm();
    };
    const onMove = (event: PointerEvent) => {
      pointer = { x: event.clientX, y: event.clientY };
      // Before it shows, the tooltip follows the pointer's resting place.
      if (timer !== undefined && event.buttons === 0) arm();
    };
    const onLeave = (event: PointerEvent) => {
      if (owner && !(event.relatedTarget instanceof Node && owner.contains(event.relatedTarget))) {
        owner = null;
        cancel();
      }
    };
    const onDismiss = () => {
      dismissed = true;
      cancel();
    };
    const listeners: [EventTarget, string, EventListener, AddEventListenerOptions][] = [
      [document, "pointerover", onOver as EventListener, { capture: true }],
      [document, "pointermove", onMove as EventListener, { capture: true }],
      [document, "pointerout", onLeave as EventListener, { capture: true }],
      [document, "pointerdown", onDismiss, { capture: true }],
      [document, "wheel", onDismiss, { capture: true, passive: true }],
      [document, "keydown", onDismiss, { capture: true }],
      [window, "blur", onDismiss, {}],
    ];
    for (const [target, type, listener, options] of listeners) target.addEventListener(type, listener, options);
    return () => {
      if (timer !== undefined) clearTimeout(timer);
      for (const [target, type, listener, options] of listeners) target.removeEventListener(type, listener, options);
    };
  }, []);

  useLayoutEffect(() => {
    if (!shown || !box.current) {
      setPlace(null);
      return;
    }
    const { width, height } = box.current.getBoundingClientRect();
    setPlace(tooltipPlacement(shown.x, shown.y, width, height, window.innerWidth, window.innerHeight));
  }, [shown]);

  if (!shown) return null;
  return (
    <div
      ref={box}
      class="tooltip"
      aria-hidden="true"
      style={place ? { left: `${place.left}px`, top: `${place.top}px` } : { left: "0px", top: "0px", visibility: "hidden" }}
    >
      {shown.text}
    </div>
  );
}
