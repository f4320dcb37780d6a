// The window-resize drag from the editor's corner grip. The native side sees the sizes in
// order, never more than one request in flight, and the end of a drag after its last size;
// requests replaced while one was in flight are never sent.
import type { FrontendRuntime } from "../bridge/frontendRuntime";
import type { ResizeRequest } from "../bridge/types";

type ResizeRuntime = Pick<FrontendRuntime, "beginGuiResizeDrag" | "requestGuiResize" | "endGuiResizeDrag">;

interface OpenDrag {
  dragId: number;
  width: number;
  height: number;
  lastX: number;
  lastY: number;
}

let dragIdCounter = 1;

export function nextDragId(): number {
  return dragIdCounter++;
}

export class ResizeDragClient {
  private drag: OpenDrag | null = null;
  private pending: Required<ResizeRequest> | null = null;
  private flushing: Promise<void> | null = null;

  constructor(private readonly runtime: ResizeRuntime) {}

  get isOpen(): boolean {
    return this.drag !== null;
  }

  begin(start: { dragId: number; width: number; height: number; screenX: number; screenY: number }): void {
    this.drag = { dragId: start.dragId, width: start.width, height: start.height, lastX: start.screenX, lastY: start.screenY };
    this.runtime.beginGuiResizeDrag({ dragId: start.dragId, width: start.width, height: start.height }).catch(() => undefined);
  }

  move(position: { screenX: number; screenY: number }): boolean {
    const drag = this.drag;
    if (!drag) return false;
    const dx = position.screenX - drag.lastX;
    const dy = position.screenY - drag.lastY;
    if (dx === 0 && dy === 0) return true;
    drag.lastX = position.screenX;
    drag.lastY = position.screenY;
    drag.width += dx;
    drag.height += dy;
    this.requestResize(drag.width, drag.height, drag.dragId);
    return true;
  }

  // Closes the drag; its end is sent after the running flush has finished.
  async end(): Promise<void> {
    const drag = this.drag;
    if (!drag) return;
    this.drag = null;
    if (this.flushing) await this.flushing;
    await this.runtime.endGuiResizeDrag({ dragId: drag.dragId }).catch(() => undefined);
  }

  cancel(): void {
    const drag = this.drag;
    if (!drag) return;
    this.drag = null;
    this.pending = null;
    this.runtime.endGuiResizeDrag({ dragId: drag.dragId }).catch(() => undefined);
  }

  requestResize(width: number, height: number, dragId: number): void {
    this.pending = { width: Math.max(1, Math.round(width)), height: Math.max(1, Math.round(height)), dragId };
    if (!this.flushing) this.flushing = this.flush();
  }

  private async flush(): Promise<void> {
    try {
      while (this.pending) {
        const request = this.pending;
        this.pending = null;
        await this.runtime.requestGuiResize(request).catch(() => undefined);
      }
    } finally {
      this.flushing = null;
    }
  }
}
