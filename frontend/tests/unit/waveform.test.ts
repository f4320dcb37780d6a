import { describe, expect, it } from "vitest";
import type { TelemetryFrame } from "../../src/telemetry/frame";
import { zoomRange } from "../../src/views/plot/plotGeometry";
import { WaveformPainter, type WaveformScene } from "../../src/views/waveform/waveformDrawing";
import { WaveformModel } from "../../src/views/waveform/waveformModel";

// A 2D context that rasterises what the waveform draws into a grid of colour names: rectangles
// (fills, clears, clip) and the grid's horizontal lines, each line as the rows its width covers.
class RasterContext {
  readonly pixels: string[];
  fillStyle = "";
  strokeStyle = "";
  lineWidth = 1;
  font = "";
  textAlign = "";
  textBaseline = "";
  private clips: ({ x0: number; y0: number; x1: number; y1: number } | null)[] = [null];
  private path: { x0: number; y0: number; x1: number; y1: number }[] = [];
  private line: { x: number; y: number }[] = [];

  constructor(
    readonly width: number,
    readonly height: number,
  ) {
    this.pixels = new Array<string>(width * height).fill("");
  }

  private paint(x0: number, y0: number, x1: number, y1: number, colour: string): void {
    const clip = this.clips.at(-1);
    const [a, b, c, d] = clip ? [Math.max(x0, clip.x0), Math.max(y0, clip.y0), Math.min(x1, clip.x1), Math.min(y1, clip.y1)] : [x0, y0, x1, y1];
    for (let y = Math.max(0, Math.floor(b)); y < Math.min(this.height, Math.ceil(d)); y += 1) {
      for (let x = Math.max(0, Math.floor(a)); x < Math.min(this.width, Math.ceil(c)); x += 1) this.pixels[y * this.width + x] = colour;
    }
  }

  clearRect(x: number, y: number, w: number, h: number): void {
    this.paint(x, y, x + w, y + h, "");
  }
  fillRect(x: number, y: number, w: number, h: number): void {
    this.paint(x, y, x + w, y + h, String(this.fillStyle));
  }
  save(): void {
    this.clips.push(this.clips.at(-1) ?? null);
  }
  restore(): void {
    this.clips.pop();
  }
  beginPath(): void {
    this.path = [];
    this.line = [];
  }
  rect(x: number, y: number, w: number, h: number): void {
    this.path.push({ x0: x, y0: y, x1: x + w, y1: y + h });
  }
  clip(): void {
    this.clips[this.clips.length - 1] = this.path[0] ?? null;
  }
  moveTo(x: number, y: number): void {
    this.line = [{ x, y }];
  }
  lineTo(x: number, y: number): void {
    this.line.push({ x, y });
  }
  stroke(): void {
    const [from, to] = this.line;
    if (!from || !to) return;
    const half = this.lineWidth / 2;
    this.paint(Math.min(from.x, to.x), from.y - half, Math.max(from.x, to.x), from.y + half, `line ${String(this.strokeStyle)}`);
  }
  fillText(): void {}
}

// A frame of the clip trace: `count` buckets from `first` on, with the level `level(index)`.
function trace(seq: number, first: number, count: number, level: (index: number) => number): TelemetryFrame {
  const buckets = Array.from({ length: count }, (_, i) => ({ bucket_index: first + i, original_db: level(first + i) }));
  return {
    seq,
    processing: { state: "active", session_id: 1 },
    clip_trace: { bucket_hz: 120, channels: [buckets, buckets] },
    curve_params: { saturation_db: 4, threshold_db: -9 },
  };
}

describe("clip waveform drawing", () => {
  const width = 306;
  const height = 238;

  // A view full of buckets, then frames arriving 30 times a second (4 buckets each); each frame
  // is painted onto one canvas only where it changed, and onto a fresh canvas in full: the
  // pictures must match.
  function scroll(level: (index: number) => number, frames: number) {
    const model = new WaveformModel();
    const painter = new WaveformPainter();
    const context = new RasterContext(width, height);
    const drawn: number[] = [];
    const filled = 800;
    for (let f = 0; f < frames; f += 1) {
      const now = f * (1000 / 30);
      model.update(f === 0 ? trace(0, 0, filled, level) : trace(f, filled + f * 4, 4, level), "active", now);
      const scene: WaveformScene = { width, height, ratio: 1, range: zoomRange(0), now, statusText: null };
      painter.paint(context as unknown as CanvasRenderingContext2D, model, scene);
      drawn.push(painter.drawnColumns);
      const full = new RasterContext(width, height);
      new WaveformPainter().paint(full as unknown as CanvasRenderingContext2D, model, scene);
      expect(context.pixels, `frame ${f}`).toEqual(full.pixels);
    }
    return drawn;
  }

  it("draws only the columns that changed, and the picture is the one drawn in full", () => {
    // A music-like level: every column changes as it scrolls.
    const music = scroll((index) => -14 + 12 * Math.abs(Math.sin(index / 9)) + (index % 13 === 0 ? 5 : 0), 12);
    expect(Math.min(...music.slice(2))).toBeGreaterThan(width / 2);
    // A steady level (a sine): scrolling it changes nothing.
    const steady = scroll(() => -1, 12);
    expect(steady.slice(2)).toEqual(new Array(10).fill(0));
  });
});
