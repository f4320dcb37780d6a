// Whether a one-line text is cut by its box (shown with an ellipsis), so that the full text can
// be offered as a tooltip only where it does not show.
import type { RefObject } from "preact";
import { useLayoutEffect, useState } from "preact/hooks";

export function isCut(element: HTMLElement): boolean {
  return element.scrollWidth > element.clientWidth + 0.5;
}

export function useTextCut(ref: RefObject<HTMLElement>, text: string): boolean {
  const [cut, setCut] = useState(false);
  useLayoutEffect(() => {
    const element = ref.current;
    if (!element) return;
    const measure = () => setCut(isCut(element));
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, [text]);
  return cut;
}
