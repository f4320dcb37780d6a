// A canvas that follows its container's size and the device pixel ratio, redrawn on a frame
// clock while dirty or while the last draw asked for more. The container's size comes from its
// resize observer, so a frame forces no layout. `resized` tells a draw that the canvas must be
// painted in full (a new size or ratio, fonts that loaded); otherwise a draw may leave the
// canvas as it is when its picture did not change. The stylesheet stretches the canvas over its
// container, so that between a layout change and the redraw it is never cut.
import { FrameClock } from "../../telemetry/frameClock";

export interface DrawArgs {
  canvas: HTMLCanvasElement;
  context: CanvasRenderingContext2D;
  width: number;
  height: number;
  cssWidth: number;
  cssHeight: number;
  ratio: number;
  time: number;
  elapsedMs: number;
  resized: boolean;
}

export function observeHtmlSize(element: Element, callback: (width: number, height: number) => void): () => void {
  if (!(element instanceof HTMLElement)) throw new Error("observeHtmlSize requires an HTML element");
  const observer = new ResizeObserver((entries) => {
    const box = entries[0]?.contentRect;
    if (box && Number.isFinite(box.width) && Number.isFinite(box.height) && box.width > 0 && box.height > 0) callback(box.width, box.height);
  });
  observer.observe(element);
  return () => observer.disconnect();
}

export class CanvasSurface {
  private dirty = true;
  private previous: number | null = null;
  private cssWidth = 0;
  private cssHeight = 0;
  private resized = true;
  private readonly clock: FrameClock;
  private readonly stops: (() => void)[] = [];

  constructor(
    private readonly container: HTMLElement,
    private readonly canvas: HTMLCanvasElement,
    private draw: (args: DrawArgs) => boolean,
  ) {
    this.clock = new FrameClock((time) => this.frame(time));
    // A new size is drawn at once, in the same rendering step as the layout that made it: the
    // next animation frame can be far off while the web view is busy (starting, loading fonts).
    this.stops.push(
      observeHtmlSize(container, (width, height) => {
        this.cssWidth = width;
        this.cssHeight = height;
        this.resized = true;
        if (this.frame(performance.now())) this.invalidate();
      }),
    );
    this.watchRatio();
    document.fonts?.ready.then(() => this.repaint());
    document.fonts?.addEventListener?.("loadingdone", this.repaint);
    this.stops.push(() => document.fonts?.removeEventListener?.("loadingdone", this.repaint));
    // Drawn at once as well, so that the first paint of the page already shows it.
    if (this.frame(performance.now())) this.invalidate();
  }

  setDraw(draw: (args: DrawArgs) => boolean): void {
    this.draw = draw;
  }

  // Whether its frames change nothing anybody sees now (see FrameClock.quiet).
  setQuiet(quiet: boolean): void {
    this.clock.quiet = quiet;
  }

  private watchRatio(): void {
    const query = window.matchMedia?.(`(resolution: ${window.devicePixelRatio}dppx)`);
    if (!query) return;
    const onChange = () => {
      query.removeEventListener("change", onChange);
      this.repaint();
      this.watchRatio();
    };
    query.addEventListener("change", onChange);
    this.stops.push(() => query.removeEventListener("change", onChange));
  }

  readonly invalidate = (): void => {
    this.dirty = true;
    this.clock.invalidate();
  };

  // The whole canvas is painted again on the next frame.
  private readonly repaint = (): void => {
    this.resized = true;
    this.invalidate();
  };

  private frame(time: number): boolean {
    const ratio = window.devicePixelRatio || 1;
    if (this.cssWidth <= 0 || this.cssHeight <= 0) {
      // Before the observer's first report.
      const rect = this.container.getBoundingClientRect();
      this.cssWidth = Math.max(1, rect.width);
      this.cssHeight = Math.max(1, rect.height);
    }
    const width = Math.max(1, Math.floor(this.cssWidth * ratio));
    const height = Math.max(1, Math.floor(this.cssHeight * ratio));
    let resized = this.resized;
    if (this.canvas.width !== width || this.canvas.height !== height) {
      this.canvas.width = width;
      this.canvas.height = height;
      resized = true;
    }
    this.resized = false;
    const context = this.canvas.getContext("2d");
    const elapsedMs = this.previous === null ? 0 : Math.min(100, Math.max(0, time - this.previous));
    this.previous = time;
    this.dirty = false;
    let more = false;
    if (context) {
      more = this.draw({ canvas: this.canvas, context, width, height, cssWidth: this.cssWidth, cssHeight: this.cssHeight, ratio, time, elapsedMs, resized });
    }
    if (!more && !this.dirty) {
      this.previous = null;
      return false;
    }
    return true;
  }

  dispose(): void {
    for (const stop of this.stops) stop();
    this.clock.dispose();
  }
}
