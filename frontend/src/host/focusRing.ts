// Focus rings while the keyboard is in use. The engine of the plug-in's web view counts focus
// that the page's own script moves (a dialog's Tab cycle, a radio group's arrow keys, focus
// given back to a dialog's opener) as pointer focus and draws no ring for it, so a keyboard
// user would lose track of it. The page marks its root from a navigation key until the next
// pointer press, and the styles draw the ring on focused controls while the mark is there.
import { isTabKey } from "./modalFocus";

const NAVIGATION_KEYS = new Set(["ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight", "Home", "End", "PageUp", "PageDown", "Enter", "Escape"]);

export const KEYBOARD_MARK = "data-keyboard";

export function installFocusRing(doc: Document = document): () => void {
  const root = doc.documentElement;
  const onKeyDown = (event: KeyboardEvent) => {
    if ((NAVIGATION_KEYS.has(event.key) || isTabKey(event)) && !event.isComposing) root.setAttribute(KEYBOARD_MARK, "");
  };
  const onPointerDown = () => root.removeAttribute(KEYBOARD_MARK);
  doc.addEventListener("keydown", onKeyDown, true);
  doc.addEventListener("pointerdown", onPointerDown, true);
  return () => {
    doc.removeEventListener("keydown", onKeyDown, true);
    doc.removeEventListener("pointerdown", onPointerDown, true);
    root.removeAttribute(KEYBOARD_MARK);
  };
}
