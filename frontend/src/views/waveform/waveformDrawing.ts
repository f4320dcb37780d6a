// Draws the clip waveform: grid of the shared range, then per bucket the output bar and the
// soft and hard reduction above it, laid over whole device pixels; a veil with the status
// text while audio is not active.
//
// The bars are kept per device-pixel column (where each colour begins and ends), and a frame
// redraws only the columns that differ from what the canvas shows: a steady signal scrolls
// without drawing anything, and a canvas redraws only the part of it that changes, in
// rectangles, one per run of equal columns and colour.
import { SIGNAL_COLORS } from "../../theme/theme";
import { plotArea, ticks, yOf, type PlotArea, type ZoomRange } from "../plot/plotGeometry";
import { PLOT_FONT } from "../plot/plotDrawing";
import { bucketLayout, SHOWN_BUCKETS, type WaveformModel } from "./waveformModel";

export interface WaveformScene {
  width: number;
  height: number;
  ratio: number;
  range: ZoomRange;
  now: number;
  statusText: string | null;
}

const BACKGROUND = "#1b1c1f";
const OUTPUT_COLOR = "rgb(160, 160, 160)";
// Columns this close together are redrawn as one span (fewer, larger rectangles).
const SPAN_GAP = 4;

// The bars of every column of the plot area: the top row of the output bar (Infinity: none),
// and the rows the soft and hard parts cover ([top, bottom), empty when top >= bottom).
export class WaveformColumns {
  readonly output: Float64Array;
  readonly softTop: Float64Array;
  readonly softBottom: Float64Array;
  readonly hardTop: Float64Array;
  readonly hardBottom: Float64Array;

  constructor(readonly count: number) {
    this.output = new Float64Array(count);
    this.softTop = new Float64Array(count);
    this.softBottom = new Float64Array(count);
    this.hardTop = new Float64Array(count);
    this.hardBottom = new Float64Array(count);
    this.clear();
  }

  clear(): void {
    this.output.fill(Infinity);
    this.softTop.fill(Infinity);
    this.softBottom.fill(-Infinity);
    this.hardTop.fill(Infinity);
    this.hardBottom.fill(-Infinity);
  }

  same(other: WaveformColumns, c: number): boolean {
    return (
      this.output[c] === other.output[c] &&
      this.softTop[c] === other.softTop[c] &&
      this.softBottom[c] === other.softBottom[c] &&
      this.hardTop[c] === other.hardTop[c] &&
      this.hardBottom[c] === other.hardBottom[c]
    );
  }

  copyFrom(other: WaveformColumns): void {
    this.output.set(other.output);
    this.softTop.set(other.softTop);
    this.softBottom.set(other.softBottom);
    this.hardTop.set(other.hardTop);
    this.hardBottom.set(other.hardBottom);
  }
}

// Each bucket's bars laid over the device pixel columns they cover; a column shows the union of
// the bars over it, so every rectangle drawn is whole pixels (no edge to smooth).
export function layoutColumns(columns: WaveformColumns, model: WaveformModel, edge: number, area: PlotArea, range: ZoomRange, ratio: number): void {
  columns.clear();
  const layout = bucketLayout(edge, area.left, area.right, ratio);
  const y = (db: number) => Math.round(yOf(db, range, area));
  const first = Math.floor(area.left);
  for (let i = 0; i < SHOWN_BUCKETS; i += 1) {
    const slot = layout.slots(i);
    const point = model.pointAt(slot.index);
    if (!point) continue;
    const outputTop = y(point.outputDb);
    const softTopY = y(point.softTopDb);
    const soft = point.softReductionDb > 0 ? softTopY : null;
    const hard = point.hardReductionDb > 0 ? y(point.liftedDb) : null;
    const from = Math.max(0, Math.floor(slot.x) - first);
    const to = Math.min(columns.count, Math.ceil(slot.x + slot.width) - first);
    for (let c = from; c < to; c += 1) {
      columns.output[c] = Math.min(columns.output[c]!, outputTop);
      if (soft !== null) {
        columns.softTop[c] = Math.min(columns.softTop[c]!, soft);
        columns.softBottom[c] = Math.max(columns.softBottom[c]!, outputTop);
      }
      if (hard !== null) {
        columns.hardTop[c] = Math.min(columns.hardTop[c]!, hard);
        columns.hardBottom[c] = Math.max(columns.hardBottom[c]!, softTopY);
      }
    }
  }
}

// The canvas's picture of the waveform, kept in step with what is drawn on it.
export class WaveformPainter {
  private shown: WaveformColumns | null = null;
  private wanted: WaveformColumns | null = null;
  // Whether the canvas shows the plot area with its bars as `shown` has them (else the next
  // paint draws it all).
  private isValid = false;
  // The columns drawn by the last paint (for tests and measurements).
  drawnColumns = 0;

  get valid(): boolean {
    return this.isValid;
  }

  // The next paint draws the whole canvas.
  invalidate(): void {
    this.isValid = false;
  }

  // Whether the canvas shows an active waveform without any bar.
  get empty(): boolean {
    if (!this.isValid || !this.shown) return false;
    return this.shown.output.every((v) => v === Infinity) && this.shown.softTop.every((v) => v === Infinity) && this.shown.hardTop.every((v) => v === Infinity);
  }

  // Draws the scene: in full when the canvas is not known to show the same area, else only the
  // columns whose bars changed. Returns whether another frame is needed.
  paint(context: CanvasRenderingContext2D, model: WaveformModel, scene: WaveformScene): boolean {
    const { width, height, ratio: k, range } = scene;
    const area = plotArea(width, height, k, false, true);
    if (scene.statusText !== null) {
      drawBackground(context, scene, area, null);
      drawStatus(context, scene, area);
      this.isValid = false;
      this.drawnColumns = 0;
      return false;
    }
    const first = Math.floor(area.left);
    const count = Math.max(0, Math.ceil(area.right) - first);
    if (!this.shown || this.shown.count !== count || !this.wanted) {
      this.shown = new WaveformColumns(count);
      this.wanted = new WaveformColumns(count);
      this.isValid = false;
    }
    const wanted = this.wanted;
    const edge = model.rightEdge(scene.now);
    if (edge === null) {
      wanted.clear();
    } else {
      layoutColumns(wanted, model, edge, area, range, k);
    }
    if (!this.isValid) {
      drawBackground(context, scene, area, null);
      drawBars(context, wanted, first, 0, count, Math.round(area.bottom));
      this.drawnColumns = count;
    } else {
      this.drawnColumns = 0;
      const shown = this.shown;
      let c = 0;
      while (c < count) {
        if (shown.same(wanted, c)) {
          c += 1;
          continue;
        }
        // A span of changed columns, with short unchanged gaps inside it.
        let end = c + 1;
        let last = c;
        while (end < count && end - last <= SPAN_GAP) {
          if (!shown.same(wanted, end)) last = end;
          end += 1;
        }
        const span = { from: c, to: last + 1 };
        context.save();
        context.beginPath();
        context.rect(first + span.from, area.top, span.to - span.from, area.bottom - area.top);
        context.clip();
        drawBackground(context, scene, area, span);
        drawBars(context, wanted, first, span.from, span.to, Math.round(area.bottom));
        context.restore();
        this.drawnColumns += span.to - span.from;
        c = span.to;
      }
    }
    this.shown.copyFrom(wanted);
    this.isValid = true;
    const predicted = model.predicted(scene.now);
    return predicted !== null && model.newest !== null && predicted < model.newest;
  }
}

// The plot area's background and grid, over the whole canvas or (clipped by the caller) over
// the columns from `span.from` to `span.to`.
function drawBackground(context: CanvasRenderingContext2D, scene: WaveformScene, area: PlotArea, span: { from: number; to: number } | null): void {
  const { width, height, ratio: k, range } = scene;
  if (span === null) context.clearRect(0, 0, width, height);
  const first = Math.floor(area.left);
  const left = span === null ? area.left : first + span.from;
  const right = span === null ? area.right : first + span.to;
  context.fillStyle = BACKGROUND;
  context.fillRect(left, area.top, right - left, area.bottom - area.top);
  for (const tick of ticks(range)) {
    const zero = Math.abs(tick) < 1e-4;
    const y = Math.round(yOf(tick, range, area)) + 0.5;
    context.strokeStyle = zero ? "#d7dce2" : "#4e5963";
    context.lineWidth = zero ? 1.5 * k : k;
    context.beginPath();
    context.moveTo(area.left, y);
    context.lineTo(area.right, y);
    context.stroke();
  }
}

function drawStatus(context: CanvasRenderingContext2D, scene: WaveformScene, area: PlotArea): void {
  const k = scene.ratio;
  context.fillStyle = "rgba(27, 28, 31, 0.72)";
  context.fillRect(area.left, area.top, area.right - area.left, area.bottom - area.top);
  context.fillStyle = "#d7dce2";
  context.font = `600 ${13 * k}px ${PLOT_FONT}`;
  context.textAlign = "center";
  context.textBaseline = "middle";
  context.fillText(scene.statusText ?? "", area.left + (area.right - area.left) / 2, area.top + (area.bottom - area.top) / 2);
}

// The bars of columns `from` to `to`: one rectangle per run of columns with the same extent,
// per colour, each colour in one pass (output, hard, soft).
function drawBars(context: CanvasRenderingContext2D, columns: WaveformColumns, first: number, from: number, to: number, bottom: number): void {
  context.fillStyle = OUTPUT_COLOR;
  fillRuns(context, first, from, to, (c) => columns.output[c]!, () => bottom);
  context.fillStyle = SIGNAL_COLORS.hard.indicator;
  fillRuns(context, first, from, to, (c) => columns.hardTop[c]!, (c) => columns.hardBottom[c]!);
  context.fillStyle = SIGNAL_COLORS.soft.indicator;
  fillRuns(context, first, from, to, (c) => columns.softTop[c]!, (c) => columns.softBottom[c]!);
}

function fillRuns(context: CanvasRenderingContext2D, first: number, from: number, to: number, top: (c: number) => number, bottom: (c: number) => number): void {
  let c = from;
  while (c < to) {
    const t = top(c);
    const b = bottom(c);
    let end = c + 1;
    while (end < to && top(end) === t && bottom(end) === b) end += 1;
    if (t < b) context.fillRect(first + c, t, end - c, b - t);
    c = end;
  }
}

// Draws the whole scene at once (a fresh painter); returns whether another frame is needed.
export function drawWaveform(context: CanvasRenderingContext2D, model: WaveformModel, scene: WaveformScene): boolean {
  return new WaveformPainter().paint(context, model, scene);
}
