// Cursor correction for the one host that does not follow the page's CSS cursor: a VST3
// instance in Cubase on macOS. There the page sends the cursor under the pointer as a native
// cursor intent whenever it changes; every other host gets nothing.
import type { FrontendRuntime } from "../bridge/frontendRuntime";
import type { FrontendRuntimeContext } from "../bridge/types";

const PASS_THROUGH = new Set([
  "alias", "all-scroll", "cell", "col-resize", "context-menu", "copy", "crosshair", "e-resize", "ew-resize",
  "grab", "grabbing", "help", "move", "n-resize", "ne-resize", "nesw-resize", "no-drop", "none", "not-allowed",
  "ns-resize", "nw-resize", "nwse-resize", "pointer", "progress", "row-resize", "s-resize", "se-resize",
  "sw-resize", "text", "vertical-text", "w-resize", "wait", "zoom-in", "zoom-out",
]);

export function mapCursor(css: string): string {
  const cursor = css.trim();
  if (cursor === "auto" || cursor === "default") return "arrow";
  return PASS_THROUGH.has(cursor) ? cursor : "unsupported";
}

export function wantsCursorSync(context: FrontendRuntimeContext | null | undefined): boolean {
  return (
    !!context &&
    context.os === "macos" &&
    context.pluginFormat === "vst3" &&
    (context.hostFamily === "steinberg-cubase" || context.hostFamily === "steinberg-cubase-bridged")
  );
}

export function startCursorSync(
  runtime: Pick<FrontendRuntime, "applyNativeCursor">,
  context: FrontendRuntimeContext | null | undefined,
  win: Window = window,
): (() => void) | null {
  if (!wantsCursorSync(context)) return null;
  const doc = win.document;
  let last: string | null = null;

  const send = (cursor: string, reason: string) => {
    runtime.applyNativeCursor(mapCursor(cursor), reason).catch(() => undefined);
  };

  const onPointer = (event: PointerEvent) => {
    const element = doc.elementFromPoint(event.clientX, event.clientY);
    const cursor = element ? win.getComputedStyle(element).cursor || "auto" : "none";
    if (cursor === last) return;
    last = cursor;
    send(cursor, `css-change:${event.type}`);
  };
  const reset = (reason: string) => {
    last = "auto";
    send("auto", reason);
  };
  const onDocumentLeave = () => reset("document-mouseleave");
  const onBlur = () => reset("window-blur");
  const onPageHide = () => reset("pagehide");
  const onCancel = () => reset("pointercancel");

  doc.addEventListener("pointerover", onPointer, true);
  doc.addEventListener("pointermove", onPointer, true);
  doc.addEventListener("pointerout", onPointer, true);
  doc.documentElement.addEventListener("mouseleave", onDocumentLeave);
  win.addEventListener("blur", onBlur);
  win.addEventListener("pagehide", onPageHide);
  doc.addEventListener("pointercancel", onCancel, true);

  return () => {
    doc.removeEventListener("pointerover", onPointer, true);
    doc.removeEventListener("pointermove", onPointer, true);
    doc.removeEventListener("pointerout", onPointer, true);
    doc.documentElement.removeEventListener("mouseleave", onDocumentLeave);
    win.removeEventListener("blur", onBlur);
    win.removeEventListener("pagehide", onPageHide);
    doc.removeEventListener("pointercancel", onCancel, true);
    reset("dispose");
  };
}
