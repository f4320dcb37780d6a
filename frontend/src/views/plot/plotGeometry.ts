// The shared zoom ranges, their ticks, and the mapping between dB values and the plot area.
import { clamp, coupleCurveParams } from "../../model/params";

export const ZOOM_RANGES = [
  { min: -24, max: 12 },
  { min: -12, max: 6 },
  { min: -6, max: 3 },
  { min: -3, max: 1.5 },
] as const;

export type ZoomRange = { min: number; max: number };

export function zoomIndex(value: unknown): number {
  const number = typeof value === "number" && Number.isFinite(value) ? Math.trunc(value) : 0;
  return clamp(number, 0, ZOOM_RANGES.length - 1);
}

export function zoomRange(index: unknown): ZoomRange {
  return ZOOM_RANGES[zoomIndex(index)]!;
}

export function ticks(range: ZoomRange): number[] {
  const span = range.max - range.min;
  return [range.min, range.min + span / 3, range.min + (2 * span) / 3, range.max];
}

export function tickLabel(value: number): string {
  if (Math.abs(value) < 1e-4) return "0";
  const rounded = Math.round(value);
  const body = Math.abs(value - rounded) < 1e-9 ? String(rounded) : value.toFixed(1);
  return value > 0 ? `+${body}` : body;
}

export interface PlotArea {
  left: number;
  right: number;
  top: number;
  bottom: number;
}

export function plotArea(width: number, height: number, ratio: number, yLabels: boolean, toRightEdge = false): PlotArea {
  return { left: yLabels ? 40 * ratio : 0, right: toRightEdge ? width : width - 18 * ratio, top: 18 * ratio, bottom: height - 34 * ratio };
}

export function xOf(db: number, range: ZoomRange, area: PlotArea): number {
  const v = clamp(db, range.min, range.max);
  return area.left + ((area.right - area.left) * (v - range.min)) / (range.max - range.min);
}

export function yOf(db: number, range: ZoomRange, area: PlotArea): number {
  const v = clamp(db, range.min, range.max);
  return area.bottom - ((area.bottom - area.top) * (v - range.min)) / (range.max - range.min);
}

export function dbAtX(x: number, range: ZoomRange, area: PlotArea): number {
  return range.min + ((x - area.left) * (range.max - range.min)) / (area.right - area.left);
}

export function dbAtY(y: number, range: ZoomRange, area: PlotArea): number {
  return range.min + ((area.bottom - y) * (range.max - range.min)) / (area.bottom - area.top);
}

export interface CurvePair {
  saturationDb: number;
  thresholdDb: number;
}

// The parameter pair a pointer position asks for: threshold from the input level, saturation
// from the output level above it, never letting their sum pass 0 dB.
export function pairAtPointer(x: number, y: number, range: ZoomRange, area: PlotArea): CurvePair {
  const thresholdDb = clamp(dbAtX(x, range, area), -24, 0);
  let saturationDb = clamp(dbAtY(y, range, area) - thresholdDb, 0, 12);
  if (saturationDb + thresholdDb > 0) saturationDb = -thresholdDb;
  return { saturationDb, thresholdDb };
}

// A drag step: the current pair moved by the pointer's travel (a tenth of it when fine).
export function dragPair(current: CurvePair, remembered: CurvePair, next: CurvePair, fine: boolean): CurvePair {
  const factor = fine ? 0.1 : 1;
  return coupleCurveParams(
    current.saturationDb + (next.saturationDb - remembered.saturationDb) * factor,
    current.thresholdDb + (next.thresholdDb - remembered.thresholdDb) * factor,
    null,
  );
}

// The knee handle: (threshold, threshold + saturation), or null when outside the range.
export function handlePoint(pair: CurvePair, range: ZoomRange): { x: number; y: number } | null {
  const x = pair.thresholdDb;
  const y = pair.thresholdDb + pair.saturationDb;
  const inside = (v: number) => v >= range.min && v <= range.max;
  return inside(x) && inside(y) ? { x, y } : null;
}

// The input-peak marker: rises at once, falls at 24 dB/s.
export function stepMarker(displayed: number, target: number, elapsedMs: number): number {
  if (!Number.isFinite(target)) return displayed;
  if (!Number.isFinite(displayed) || target >= displayed) return target;
  const dt = Math.min(0.08, elapsedMs / 1000);
  return Math.max(target, displayed - 24 * dt);
}
