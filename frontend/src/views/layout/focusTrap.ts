// Modal focus: Tab and Shift+Tab cycle inside the dialog, and focus returns to the element
// that had it when the dialog opened.
import type { RefObject } from "preact";
import { useLayoutEffect } from "preact/hooks";

const FOCUSABLE = 'button:not(:disabled), input:not(:disabled), select:not(:disabled), textarea, [href], [tabindex]:not([tabindex="-1"])';

export function nextFocus(count: number, index: number, backwards: boolean): number {
  if (count === 0) return -1;
  if (index < 0) return backwards ? count - 1 : 0;
  return (index + (backwards ? count - 1 : 1)) % count;
}

// Installed in the same turn as the dialog appears, before a field inside it takes focus, so that
// the opener noted is the element outside the dialog.
export function useFocusTrap(ref: RefObject<HTMLElement>): void {
  useLayoutEffect(() => {
    const opener = document.activeElement as HTMLElement | null;
    const onKey = (event: KeyboardEvent) => {
      const root = ref.current;
      if (event.key !== "Tab" || !root) return;
      const items = [...root.querySelectorAll<HTMLElement>(FOCUSABLE)];
      const next = nextFocus(items.length, items.indexOf(document.activeElement as HTMLElement), event.shiftKey);
      event.preventDefault();
      items[next]?.focus();
    };
    window.addEventListener("keydown", onKey, true);
    return () => {
      window.removeEventListener("keydown", onKey, true);
      if (opener && opener.isConnected && opener !== document.body) opener.focus();
    };
  }, []);
}
