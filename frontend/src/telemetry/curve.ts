// The page's copy of the clipper's transfer curve, and the split of a level's gain reduction
// into soft and hard clipping.
import { channelLevels, num, type TelemetryFrame } from "./frame";

export interface CurveParams {
  saturationDb: number;
  thresholdDb: number;
}

export interface ClipPoint {
  originalDb: number;
  outputDb: number;
  liftedDb: number;
  softTopDb: number;
  softReductionDb: number;
  hardReductionDb: number;
  totalReductionDb: number;
  hardClipBoundary: boolean;
  liftedLin: number;
  outputLin: number;
}

export interface ReductionSummary {
  peak: number;
  peakHard: number;
  peakSoft: number;
  rms: number;
  hardClipBoundary: boolean;
}

export const EMPTY_REDUCTION: ReductionSummary = { peak: 0, peakHard: 0, peakSoft: 0, rms: 0, hardClipBoundary: false };

export function dbToLinear(db: number): number {
  return Math.pow(10, db / 20);
}

export function linearToDb(value: number): number {
  return value > 1e-7 ? 20 * Math.log10(value) : -140;
}

// The curve the clipper applies: Saturation is at most minus Threshold, so that the straight
// part ends at or below 0 dBFS. The editor's own edits keep the pair within that; a host or its
// automation can set more, and then the clipper limits Saturation, as does this copy.
export function appliedCurveParams(params: CurveParams): CurveParams {
  if (params.saturationDb + params.thresholdDb <= 0) return params;
  return { saturationDb: Math.max(0, -params.thresholdDb), thresholdDb: params.thresholdDb };
}

// Linear output for linear input x (1.0 = 0 dBFS).
export function curveOutput(x: number, saturationDb: number, thresholdDb: number): number {
  ({ saturationDb, thresholdDb } = appliedCurveParams({ saturationDb, thresholdDb }));
  const g = dbToLinear(saturationDb);
  const t = dbToLinear(thresholdDb);
  if (x > 1) return 1;
  if (x <= t) return Math.min(x * g, 1);
  if (t * g >= 0.9999 || t >= 0.9999) return 1;
  const a = (g * (1 - t)) / (1 - t * g);
  const u = (x - t) / (1 - t);
  return Math.min(1 - (1 - t * g) * Math.pow(1 - u, a), 1);
}

export function isAtBoundary(params: CurveParams): boolean {
  return Math.abs(params.saturationDb + params.thresholdDb) <= 0.01;
}

export function analyzeClipPoint(inputDb: number, setParams: CurveParams): ClipPoint {
  const params = appliedCurveParams(setParams);
  const s = params.saturationDb;
  const h = params.thresholdDb;
  const g = dbToLinear(s);
  const t = dbToLinear(h);
  const x = dbToLinear(inputDb);
  const outputLin = curveOutput(x, s, h);
  const liftedLin = x * g;
  const liftedDb = linearToDb(liftedLin);
  const outputDb = linearToDb(outputLin);
  const base = { originalDb: inputDb, outputDb, liftedDb, liftedLin, outputLin };
  if (x <= t) {
    return { ...base, softTopDb: outputDb, softReductionDb: 0, hardReductionDb: 0, totalReductionDb: 0, hardClipBoundary: isAtBoundary(params) };
  }
  if (isAtBoundary(params)) {
    const hard = Math.max(0, liftedDb - outputDb);
    return { ...base, softTopDb: outputDb, softReductionDb: 0, hardReductionDb: hard, totalReductionDb: hard, hardClipBoundary: true };
  }
  const softTop = Math.min(liftedDb, s);
  const soft = Math.max(0, softTop - outputDb);
  const hard = Math.max(0, liftedDb - Math.max(outputDb, s));
  return { ...base, softTopDb: softTop, softReductionDb: soft, hardReductionDb: hard, totalReductionDb: soft + hard, hardClipBoundary: false };
}

export function summarizeReduction(points: readonly ClipPoint[]): ReductionSummary {
  if (points.length === 0) return { ...EMPTY_REDUCTION };
  let peak = 0;
  let peakHard = 0;
  let peakSoft = 0;
  let liftedSquares = 0;
  let outputSquares = 0;
  let boundary = false;
  for (const point of points) {
    peak = Math.max(peak, point.totalReductionDb);
    peakHard = Math.max(peakHard, point.hardReductionDb);
    peakSoft = Math.max(peakSoft, point.softReductionDb);
    liftedSquares += point.liftedLin * point.liftedLin;
    outputSquares += point.outputLin * point.outputLin;
    boundary ||= point.hardClipBoundary;
  }
  const liftedRms = Math.sqrt(liftedSquares / points.length);
  const outputRms = Math.sqrt(outputSquares / points.length);
  const rms = liftedRms <= 1e-7 && outputRms <= 1e-7 ? 0 : Math.max(0, linearToDb(liftedRms) - linearToDb(outputRms));
  return { peak, peakHard, peakSoft, rms, hardClipBoundary: boundary };
}

export function frameCurveParams(frame: TelemetryFrame): CurveParams {
  return {
    saturationDb: num(frame.curve_params?.saturation_db, 0),
    thresholdDb: num(frame.curve_params?.threshold_db, -6),
  };
}

// The reduction summaries of the frame's two clip-trace channels, with the frame's own curve.
export function frameChannelSummaries(frame: TelemetryFrame): [ReductionSummary, ReductionSummary] {
  const params = frameCurveParams(frame);
  const channels = frame.clip_trace?.channels ?? [];
  const summary = (index: number) =>
    summarizeReduction((channels[index] ?? []).map((bucket) => analyzeClipPoint(num(bucket?.original_db, -120), params)));
  return [summary(0), summary(1)];
}

// The loudest input peak of a frame (Zarn Adjust's history).
export function frameInputPeakDb(frame: TelemetryFrame): number {
  const levels = channelLevels(frame.input);
  if (levels.length === 0) return -120;
  return Math.max(...levels.map((level) => num(level.peak_db, -120)));
}
