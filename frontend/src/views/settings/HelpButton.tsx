// A "?" button whose popover (320 px) opens under it, or above when it does not fit, 16 px
// inside the panel around it; a press outside or Escape closes it.
import type { ComponentChildren } from "preact";
import { useId, useLayoutEffect, useRef, useState } from "preact/hooks";
import { useLocale } from "../../i18n/locale";
import { common } from "../../i18n/tables";
import { text } from "../../i18n/text";

export interface PopoverBounds {
  top: number;
  bottom: number;
  left: number;
  right: number;
}

export interface PopoverPlacement {
  top: number;
  left: number;
  // The popover scrolls inside this height when its text is taller than the room in the bounds.
  maxHeight: number;
}

const POPOVER_WIDTH = 320;
const POPOVER_GAP = 8;
const POPOVER_INSET = 16;

// Under the button (8 px gap), or above it when it does not fit there; when it fits on neither
// side, on the side with more room, scrolling within it. It stays 16 px inside the bounds on
// every side and never covers its button.
export function popoverPosition(button: DOMRect, height: number, bounds: PopoverBounds): PopoverPlacement {
  const top = bounds.top + POPOVER_INSET;
  const bottom = bounds.bottom - POPOVER_INSET;
  const below = button.bottom + POPOVER_GAP;
  const roomBelow = Math.max(0, bottom - below);
  const roomAbove = Math.max(0, button.top - POPOVER_GAP - top);
  const underneath = height <= roomBelow || (height > roomAbove && roomBelow >= roomAbove);
  const maxHeight = underneath ? roomBelow : roomAbove;
  const shown = Math.min(height, maxHeight);
  const y = underneath ? below : button.top - POPOVER_GAP - shown;
  const x = Math.min(Math.max(bounds.left + POPOVER_INSET, button.left + button.width / 2 - POPOVER_WIDTH / 2), bounds.right - POPOVER_INSET - POPOVER_WIDTH);
  // A button scrolled partly out of the bounds still leaves the popover inside them.
  return { top: Math.min(Math.max(y, top), Math.max(top, bottom - shown)), left: x, maxHeight };
}

export function HelpButton({ label, children }: { label: string; children: ComponentChildren }) {
  const locale = useLocale();
  const [open, setOpen] = useState(false);
  const [position, setPosition] = useState<PopoverPlacement | null>(null);
  const button = useRef<HTMLButtonElement>(null);
  const popover = useRef<HTMLDivElement>(null);
  const content = useRef<HTMLDivElement>(null);
  const id = useId();
  // Placed when it opens, and again whenever its text changes height (a font arriving), the
  // window changes size or the panel scrolls, so it stays beside its button.
  useLayoutEffect(() => {
    if (!open) {
      setPosition(null);
      return;
    }
    const place = () => {
      if (!button.current || !popover.current || !content.current) return;
      const panel = button.current.closest(".settings-panel, .preset-browser")?.getBoundingClientRect();
      const bounds = panel ?? { top: 0, left: 0, right: window.innerWidth, bottom: window.innerHeight };
      // The whole text's height with the popover's padding and border, also while it scrolls.
      const style = getComputedStyle(popover.current);
      const frame = ["paddingTop", "paddingBottom", "borderTopWidth", "borderBottomWidth"].reduce(
        (sum, key) => sum + (parseFloat(style[key as "paddingTop"]) || 0),
        0,
      );
      const next = popoverPosition(button.current.getBoundingClientRect(), content.current.offsetHeight + frame, bounds);
      setPosition((previous) =>
        previous && previous.top === next.top && previous.left === next.left && previous.maxHeight === next.maxHeight ? previous : next,
      );
    };
    place();
    const observer = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(place);
    if (content.current) observer?.observe(content.current);
    window.addEventListener("resize", place);
    document.addEventListener("scroll", place, true);
    return () => {
      observer?.disconnect();
      window.removeEventListener("resize", place);
      document.removeEventListener("scroll", place, true);
    };
  }, [open]);
  // Installed and removed in the same turn as the popover opens and closes: an Escape right after
  // it closed goes on to the panel around it.
  useLayoutEffect(() => {
    if (!open) return;
    const onPress = (event: PointerEvent) => {
      if (!popover.current?.contains(event.target as Node) && !button.current?.contains(event.target as Node)) setOpen(false);
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") {
        event.stopPropagation();
        setOpen(false);
      }
    };
    document.addEventListener("pointerdown", onPress, true);
    window.addEventListener("keydown", onKey, true);
    return () => {
      document.removeEventListener("pointerdown", onPress, true);
      window.removeEventListener("keydown", onKey, true);
    };
  }, [open]);
  return (
    <>
      {/* A disclosure: the open popover is the button's description and what it controls. */}
      <button
        ref={button}
        type="button"
        class="help-button"
        aria-label={text(common, locale, "help", { label })}
        aria-expanded={open}
        aria-controls={open ? id : undefined}
        aria-describedby={open ? id : undefined}
        onClick={() => setOpen(!open)}
      >
        ?
      </button>
      {open && (
        <div
          ref={popover}
          id={id}
          class="help-popover selectable"
          style={position ? { top: `${position.top}px`, left: `${position.left}px`, maxHeight: `${position.maxHeight}px` } : { visibility: "hidden" }}
        >
          <div ref={content} class="help-popover__content">
            {children}
          </div>
        </div>
      )}
    </>
  );
}
