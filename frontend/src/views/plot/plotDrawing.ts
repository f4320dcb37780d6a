// Draws the transfer-curve plot: grid, tick labels, the curve, the knee handle and the
// input-peak marker. Pure drawing: every input comes in as arguments.
import { SIGNAL_COLORS } from "../../theme/theme";
import { curveOutput, dbToLinear, linearToDb } from "../../telemetry/curve";
import { handlePoint, plotArea, tickLabel, ticks, xOf, yOf, type CurvePair, type PlotArea, type ZoomRange } from "./plotGeometry";

export const PLOT_FONT = `Inter, "Noto Sans JP", "Noto Sans SC", sans-serif`;
const BACKGROUND = "#1b1c1f";
const GRID = "#6f8195";
const TEXT = "#a1a1aa";
const CURVE = "#f0f4f7";

export function curveOutputDb(inputDb: number, pair: CurvePair): number {
  return linearToDb(curveOutput(dbToLinear(inputDb), pair.saturationDb, pair.thresholdDb));
}

// Where the input-peak marker is drawn (at the range's right edge when above it), or null when
// it is not drawn.
export function markerPoint(markerDb: number, pair: CurvePair, range: ZoomRange): { x: number; y: number } | null {
  const marker = markerDb > range.max ? { x: range.max, y: 0 } : { x: markerDb, y: curveOutputDb(markerDb, pair) };
  const inRange = marker.y >= range.min && marker.y <= range.max;
  return markerDb >= range.min && inRange ? marker : null;
}

export interface PlotScene {
  width: number;
  height: number;
  ratio: number;
  range: ZoomRange;
  yLabels: boolean;
  pair: CurvePair;
  // The input-peak marker, when it is drawn on the canvas too (null: not).
  markerDb: number | null;
}

export function drawPlot(context: CanvasRenderingContext2D, scene: PlotScene): PlotArea {
  const { width, height, ratio: k, range, pair } = scene;
  const area = plotArea(width, height, k, scene.yLabels);
  context.clearRect(0, 0, width, height);
  context.fillStyle = BACKGROUND;
  context.fillRect(area.left, area.top, area.right - area.left, area.bottom - area.top);
  context.font = `${11 * k}px ${PLOT_FONT}`;
  context.fillStyle = TEXT;
  context.strokeStyle = GRID;
  context.lineWidth = 1;
  const list = ticks(range);
  list.forEach((tick, index) => {
    const x = Math.round(xOf(tick, range, area)) + 0.5;
    const y = Math.round(yOf(tick, range, area)) + 0.5;
    context.beginPath();
    context.moveTo(x, area.top);
    context.lineTo(x, area.bottom);
    context.moveTo(area.left, y);
    context.lineTo(area.right, y);
    context.stroke();
    const label = tickLabel(tick);
    context.textBaseline = "top";
    context.textAlign = "left";
    const labelWidth = context.measureText(label).width;
    const labelX = Math.min(x + 2 * k, width - 14 * k - labelWidth);
    context.fillText(label, labelX, area.bottom + 6 * k);
    if (scene.yLabels) {
      context.textAlign = "right";
      context.textBaseline = index === list.length - 1 ? "top" : index === 0 ? "bottom" : "middle";
      context.fillText(label, area.left - 8 * k, y);
    }
  });
  context.save();
  context.beginPath();
  context.rect(area.left, area.top, area.right - area.left, area.bottom - area.top);
  context.clip();
  context.beginPath();
  for (let i = 0; i <= 240; i += 1) {
    const input = range.min + ((range.max - range.min) * i) / 240;
    const x = xOf(input, range, area);
    const y = yOf(curveOutputDb(input, pair), range, area);
    if (i === 0) context.moveTo(x, y);
    else context.lineTo(x, y);
  }
  context.strokeStyle = CURVE;
  context.lineWidth = 3 * k;
  context.lineJoin = "round";
  context.stroke();
  context.restore();
  const handle = handlePoint(pair, range);
  if (handle) {
    context.beginPath();
    context.arc(xOf(handle.x, range, area), yOf(handle.y, range, area), 8 * k, 0, Math.PI * 2);
    context.fillStyle = "#26272b";
    context.fill();
    context.lineWidth = 2.1 * k;
    context.strokeStyle = SIGNAL_COLORS.normal.indicator;
    context.stroke();
  }
  const marker = scene.markerDb === null ? null : markerPoint(scene.markerDb, pair, range);
  if (marker) {
    context.beginPath();
    context.arc(xOf(marker.x, range, area), yOf(marker.y, range, area), 5 * k, 0, Math.PI * 2);
    context.fillStyle = SIGNAL_COLORS.normal.indicator;
    context.fill();
  }
  return area;
}
