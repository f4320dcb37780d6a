// The 30 × 30 px grip in the editor's bottom-right corner that resizes the plug-in window.
import { useEffect, useMemo, useRef } from "preact/hooks";
import { useEditor } from "../app/editorContext";
import { useLocale } from "../i18n/locale";
import { controls } from "../i18n/tables";
import { text } from "../i18n/text";
import { restoreHostFocus } from "../host/keyRouting";
import { nextDragId, ResizeDragClient } from "../host/resizeClient";

export function ResizeGrip() {
  const { hostRuntime } = useEditor();
  const locale = useLocale();
  const client = useMemo(() => new ResizeDragClient(hostRuntime), [hostRuntime]);
  const pointerId = useRef<number | null>(null);

  useEffect(() => () => client.cancel(), [client]);

  const onPointerDown = (event: PointerEvent) => {
    if (event.button !== 0) return;
    event.preventDefault();
    pointerId.current = event.pointerId;
    client.begin({
      dragId: nextDragId(),
      width: window.innerWidth,
      height: window.innerHeight,
      screenX: event.screenX,
      screenY: event.screenY,
    });
    (event.currentTarget as HTMLElement).setPointerCapture?.(event.pointerId);
  };
  const onPointerMove = (event: PointerEvent) => {
    if (event.pointerId !== pointerId.current) return;
    client.move({ screenX: event.screenX, screenY: event.screenY });
  };
  const onPointerUp = (event: PointerEvent) => {
    if (event.pointerId !== pointerId.current) return;
    pointerId.current = null;
    client.move({ screenX: event.screenX, screenY: event.screenY });
    const target = event.currentTarget as HTMLElement;
    void client.end().then(() => restoreHostFocus(target));
  };
  const onPointerCancel = (event: PointerEvent) => {
    if (event.pointerId !== pointerId.current) return;
    pointerId.current = null;
    client.cancel();
    restoreHostFocus(event.currentTarget);
  };

  return (
    // Worked with the pointer only: not a Tab stop.
    <button
      type="button"
      tabIndex={-1}
      class="resize-grip"
      aria-label={text(controls, locale, "resizeWindow")}
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={onPointerUp}
      onPointerCancel={onPointerCancel}
    >
      <svg viewBox="0 0 30 30" aria-hidden="true">
        <path d="M26 12 L12 26 M26 18 L18 26 M26 24 L24 26" />
      </svg>
    </button>
  );
}
