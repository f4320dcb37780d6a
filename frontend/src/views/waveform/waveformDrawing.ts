// Draws the clip waveform: grid of the shared range, then per bucket the output bar and the
// soft and hard reduction above it; a veil with the status text while audio is not active.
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
  const output = new Path2D();
  const soft = new Path2D();
  const hard = new Path2D();
  const y = (db: number) => yOf(db, range, area);
  for (let i = 0; i < SHOWN_BUCKETS; i += 1) {
    const slot = layout.slots(i);
    const point = model.pointAt(slot.index);
    if (!point) continue;
    const outputTop = y(point.outputDb);
    output.rect(slot.x, outputTop, slot.width, area.bottom - outputTop);
    if (point.softReductionDb > 0) {
      const top = y(point.softTopDb);
      soft.rect(slot.x, top, slot.width, outputTop - top);
    }
    if (point.hardReductionDb > 0) {
      const from = y(point.softTopDb);
      const top = y(point.liftedDb);
      hard.rect(slot.x, top, slot.width, from - top);
    }
  }
  context.save();
  context.beginPath();
  context.rect(area.left, area.top, areaWidth, areaHeight);
  context.clip();
  context.fillStyle = "rgb(160, 160, 160)";
  context.fill(output);
  context.fillStyle = SIGNAL_COLORS.hard.indicator;
  context.fill(hard);
  context.fillStyle = SIGNAL_COLORS.soft.indicator;
  context.fill(soft);
  context.restore();
  const predicted = model.predicted(scene.now);
  return predicted !== null && model.newest !== null && predicted < model.newest;
}
