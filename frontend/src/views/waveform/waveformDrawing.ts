// Draws the clip waveform: grid of the shared range, then per bucket the output bar and the
// soft and hard reduction above it, laid over whole device pixels; a veil with the status
// text while audio is not active.
import { SIGNAL_COLORS } from "../../theme/theme";
import { plotArea, ticks, yOf, type ZoomRange } from "../plot/plotGeometry";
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

// Returns whether another frame is needed.
export function drawWaveform(context: CanvasRenderingContext2D, model: WaveformModel, scene: WaveformScene): boolean {
  const { width, height, ratio: k, range } = scene;
  const area = plotArea(width, height, k, false, true);
  const areaWidth = area.right - area.left;
  const areaHeight = area.bottom - area.top;
  context.clearRect(0, 0, width, height);
  context.fillStyle = "#1b1c1f";
  context.fillRect(area.left, area.top, areaWidth, areaHeight);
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
  if (scene.statusText !== null) {
    context.fillStyle = "rgba(27, 28, 31, 0.72)";
    context.fillRect(area.left, area.top, areaWidth, areaHeight);
    context.fillStyle = "#d7dce2";
    context.font = `600 ${13 * k}px ${PLOT_FONT}`;
    context.textAlign = "center";
    context.textBaseline = "middle";
    context.fillText(scene.statusText, area.left + areaWidth / 2, area.top + areaHeight / 2);
    return false;
  }
  const edge = model.rightEdge(scene.now);
  if (edge === null) return false;
  const layout = bucketLayout(edge, area.left, area.right, k);
  const y = (db: number) => Math.round(yOf(db, range, area));
  // Each bar is laid over the device pixel columns it covers; a column shows the union of the
  // bars over it, so every rectangle drawn is whole pixels (no edge to smooth).
  const first = Math.floor(area.left);
  const columns = Math.max(0, Math.ceil(area.right) - first);
  const output = new Float64Array(columns).fill(Infinity);
  const hardTop = new Float64Array(columns).fill(Infinity);
  const hardBottom = new Float64Array(columns).fill(-Infinity);
  const softTop = new Float64Array(columns).fill(Infinity);
  const softBottom = new Float64Array(columns).fill(-Infinity);
  for (let i = 0; i < SHOWN_BUCKETS; i += 1) {
    const slot = layout.slots(i);
    const point = model.pointAt(slot.index);
    if (!point) continue;
    const outputTop = y(point.outputDb);
    const softTopY = y(point.softTopDb);
    const soft = point.softReductionDb > 0 ? softTopY : null;
    const hard = point.hardReductionDb > 0 ? y(point.liftedDb) : null;
    const from = Math.max(0, Math.floor(slot.x) - first);
    const to = Math.min(columns, Math.ceil(slot.x + slot.width) - first);
    for (let c = from; c < to; c += 1) {
      output[c] = Math.min(output[c]!, outputTop);
      if (soft !== null) {
        softTop[c] = Math.min(softTop[c]!, soft);
        softBottom[c] = Math.max(softBottom[c]!, outputTop);
      }
      if (hard !== null) {
        hardTop[c] = Math.min(hardTop[c]!, hard);
        hardBottom[c] = Math.max(hardBottom[c]!, softTopY);
      }
    }
  }
  const bottom = Math.round(area.bottom);
  const paths = { output: new Path2D(), soft: new Path2D(), hard: new Path2D() };
  for (let c = 0; c < columns; c += 1) {
    const x = first + c;
    if (output[c]! < bottom) paths.output.rect(x, output[c]!, 1, bottom - output[c]!);
    if (hardTop[c]! < hardBottom[c]!) paths.hard.rect(x, hardTop[c]!, 1, hardBottom[c]! - hardTop[c]!);
    if (softTop[c]! < softBottom[c]!) paths.soft.rect(x, softTop[c]!, 1, softBottom[c]! - softTop[c]!);
  }
  context.save();
  context.beginPath();
  context.rect(area.left, area.top, areaWidth, areaHeight);
  context.clip();
  context.fillStyle = "rgb(160, 160, 160)";
  context.fill(paths.output);
  context.fillStyle = SIGNAL_COLORS.hard.indicator;
  context.fill(paths.hard);
  context.fillStyle = SIGNAL_COLORS.soft.indicator;
  context.fill(paths.soft);
  context.restore();
  const predicted = model.predicted(scene.now);
  return predicted !== null && model.newest !== null && predicted < model.newest;
}
