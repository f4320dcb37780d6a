// A "?" button whose popover (320 px) opens under it, or above when it does not fit; a press
// outside or Escape closes it.
import type { ComponentChildren } from "preact";
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { useLocale } from "../../i18n/locale";
import { common } from "../../i18n/tables";
import { text } from "../../i18n/text";

export function popoverPosition(button: DOMRect, height: number, bounds: { top: number; bottom: number; left: number; right: number }): { top: number; left: number } {
  const width = 320;
  const below = button.bottom + 8;
  const top = below + height <= bounds.bottom - 16 ? below : Math.max(bounds.top + 16, button.top - 8 - height);
  const left = Math.min(Math.max(bounds.left + 16, button.left + button.width / 2 - width / 2), bounds.right - 16 - width);
  return { top, left };
}

export function HelpButton({ label, children }: { label: string; children: ComponentChildren }) {
  const locale = useLocale();
  const [open, setOpen] = useState(false);
  const [position, setPosition] = useState<{ top: number; left: number } | null>(null);
  const button = useRef<HTMLButtonElement>(null);
  const popover = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    if (!open || !button.current || !popover.current) return;
    const panel = button.current.closest(".settings-panel, .preset-browser")?.getBoundingClientRect();
    const bounds = panel ?? { top: 0, left: 0, right: window.innerWidth, bottom: window.innerHeight };
    setPosition(popoverPosition(button.current.getBoundingClientRect(), popover.current.offsetHeight, bounds));
  }, [open]);
  useEffect(() => {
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
      <button ref={button} type="button" class="help-button" aria-label={text(common, locale, "help", { label })} aria-expanded={open} onClick={() => setOpen(!open)}>
        ?
      </button>
      {open && (
        <div ref={popover} class="help-popover selectable" role="tooltip" style={position ? { top: `${position.top}px`, left: `${position.left}px` } : { visibility: "hidden" }}>
          {children}
        </div>
      )}
    </>
  );
}
