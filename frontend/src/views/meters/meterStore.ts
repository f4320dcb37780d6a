// Meter levels and their ballistics. Telemetry frames set targets; the driver animates the
// displayed levels towards them on the frame clock, so the meters fall smoothly between polls.
import { channelLevels, num, type TelemetryFrame } from "../../telemetry/frame";
import { frameChannelSummaries } from "../../telemetry/curve";
import type { ProcessingState } from "../../telemetry/frame";

export const METER_FLOOR_DB = -72;
export const METER_CEILING_DB = 12;
export const FALL_DB_PER_S = 24;
export const HOLD_MS = 1500;
export const MAX_STEP_S = 0.08;
const SETTLE_DB = 0.001;

export interface OutputLevel {
  peak: number;
  rms: number;
  hold: number;
  maxPeak: number;
  clipped: boolean;
}

export interface ReductionLevel {
  peak: number;
  peakHard: number;
  peakSoft: number;
  rms: number;
  hold: number;
  hardClipBoundary: boolean;
}

export interface MeterLevels {
  outputL: OutputLevel;
  outputR: OutputLevel;
  reductionL: ReductionLevel;
  reductionR: ReductionLevel;
}

const initialOutput = (): OutputLevel => ({ peak: METER_FLOOR_DB, rms: METER_FLOOR_DB, hold: METER_FLOOR_DB, maxPeak: METER_FLOOR_DB, clipped: false });
const initialReduction = (): ReductionLevel => ({ peak: 0, peakHard: 0, peakSoft: 0, rms: 0, hold: 0, hardClipBoundary: false });

export function initialLevels(): MeterLevels {
  return { outputL: initialOutput(), outputR: initialOutput(), reductionL: initialReduction(), reductionR: initialReduction() };
}

function sameRecord(a: object, b: object): boolean {
  const left = a as Record<string, unknown>;
  const right = b as Record<string, unknown>;
  return Object.keys(left).every((key) => Object.is(left[key], right[key]));
}

export class MeterStore {
  private levels = initialLevels();
  private readonly listeners = new Set<(levels: MeterLevels) => void>();
  private latchHandler: () => void = () => {};

  getLevels(): MeterLevels {
    return this.levels;
  }

  subscribe(listener: (levels: MeterLevels) => void): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }

  // Notifies only when some field of some channel changed.
  setLevels(next: MeterLevels): void {
    const current = this.levels;
    const changed = (["outputL", "outputR", "reductionL", "reductionR"] as const).some((key) => !sameRecord(current[key], next[key]));
    if (!changed) return;
    this.levels = next;
    for (const listener of [...this.listeners]) listener(next);
  }

  setLatchHandler(handler: () => void): void {
    this.latchHandler = handler;
  }

  resetLatch(): void {
    this.latchHandler();
  }
}

// One step of a displayed value towards its target: rises at once, falls at `rate` dB/s.
export function approach(current: number, target: number, dt: number, rate: number): number {
  if (Number.isNaN(target)) return current;
  const t = target === -Infinity ? METER_FLOOR_DB : target;
  if (!Number.isFinite(t)) return current;
  if (t >= current) return t;
  return Math.max(t, current - rate * dt);
}

export function grFallRate(scale: number): number {
  return 3 * (Math.max(1, scale) / 6);
}

// The GR meter's upper display limit in dB (its "Max" field): the range and the start value.
export const GR_SCALE = { min: 1, max: 36, initial: 6 } as const;

// The GR scale a typed entry asks for: null (revert) for a non-number, else rounded and clamped.
export function parseGrScale(entry: string): number | null {
  const value = Number(entry.trim());
  if (entry.trim() === "" || !Number.isFinite(value)) return null;
  return Math.min(GR_SCALE.max, Math.max(GR_SCALE.min, Math.round(value)));
}

interface HoldTracker {
  value: number;
  lastRiseAt: number;
}

export interface MeterClock {
  now(): number;
}

// Drives a MeterStore from telemetry. `frame` starts (or nudges) the animation; the owner calls
// `animate(time)` from its frame clock while it returns true.
export class MeterDriver {
  private targets = initialLevels();
  private holds: HoldTracker[] = [];
  private latches = [false, false];
  private lastFrameTime: number | null = null;
  private readonly displayed: MeterLevels;

  constructor(
    private readonly store: MeterStore,
    private readonly clock: MeterClock,
    private readonly getScale: () => number,
    private readonly startAnimation: () => void,
  ) {
    this.displayed = structuredCloneLevels(store.getLevels());
    this.resetHolds();
    store.setLatchHandler(() => this.resetLatch());
  }

  private resetHolds(): void {
    const now = this.clock.now();
    this.holds = [
      { value: METER_FLOOR_DB, lastRiseAt: now },
      { value: METER_FLOOR_DB, lastRiseAt: now },
      { value: 0, lastRiseAt: now },
      { value: 0, lastRiseAt: now },
    ];
  }

  private rise(index: number, peak: number): void {
    const tracker = this.holds[index]!;
    if (peak >= tracker.value) {
      tracker.value = peak;
      tracker.lastRiseAt = this.clock.now();
    }
  }

  onTelemetry(frame: TelemetryFrame | null, status: ProcessingState): void {
    if (frame === null || status !== "active") {
      this.targets = initialLevels();
      this.resetHolds();
    } else {
      const outputs = channelLevels(frame.output);
      (["outputL", "outputR"] as const).forEach((key, index) => {
        const level = outputs[index] ?? outputs[0];
        const target = this.targets[key];
        target.peak = num(level?.peak_db, METER_FLOOR_DB);
        target.rms = num(level?.rms_db, METER_FLOOR_DB);
        target.maxPeak = num(level?.max_peak_db, target.maxPeak);
        if (level?.over_dbfs === true || level?.clipped === true || target.maxPeak > 0) this.latches[index] = true;
        target.clipped = this.latches[index]!;
        this.rise(index, target.peak);
      });
      const summaries = frameChannelSummaries(frame);
      (["reductionL", "reductionR"] as const).forEach((key, index) => {
        const summary = summaries[index]!;
        const target = this.targets[key];
        target.peak = summary.peak;
        target.peakHard = summary.peakHard;
        target.peakSoft = summary.peakSoft;
        target.rms = summary.rms;
        target.hardClipBoundary = summary.hardClipBoundary;
        this.rise(index + 2, summary.peak);
      });
    }
    this.startAnimation();
  }

  // Called when the animation was stopped, so the next frame starts with dt 0.
  stopped(): void {
    this.lastFrameTime = null;
  }

  // One animation frame; returns whether another is needed.
  animate(time: number): boolean {
    const dt = this.lastFrameTime === null ? 0 : Math.min(MAX_STEP_S, Math.max(0, (time - this.lastFrameTime) / 1000));
    this.lastFrameTime = time;
    const now = this.clock.now();
    const grRate = grFallRate(this.getScale());
    let busy = false;
    const note = (value: number, target: number) => {
      if (Math.abs(value - target) > SETTLE_DB) busy = true;
    };
    (["outputL", "outputR"] as const).forEach((key, index) => {
      const shown = this.displayed[key];
      const target = this.targets[key];
      shown.peak = approach(shown.peak, target.peak, dt, FALL_DB_PER_S);
      shown.rms = approach(shown.rms, target.rms, dt, FALL_DB_PER_S);
      const tracker = this.holds[index]!;
      if (now - tracker.lastRiseAt > HOLD_MS) tracker.value = approach(tracker.value, shown.peak, dt, FALL_DB_PER_S);
      shown.hold = tracker.value;
      shown.maxPeak = target.maxPeak;
      shown.clipped = target.clipped;
      note(shown.peak, target.peak === -Infinity ? METER_FLOOR_DB : target.peak);
      note(shown.rms, target.rms === -Infinity ? METER_FLOOR_DB : target.rms);
      note(shown.hold, shown.peak);
    });
    (["reductionL", "reductionR"] as const).forEach((key, index) => {
      const shown = this.displayed[key];
      const target = this.targets[key];
      for (const field of ["peak", "peakHard", "peakSoft", "rms"] as const) {
        shown[field] = approach(shown[field], target[field], dt, grRate);
        note(shown[field], target[field]);
      }
      const tracker = this.holds[index + 2]!;
      if (now - tracker.lastRiseAt > HOLD_MS) tracker.value = approach(tracker.value, shown.peak, dt, grRate);
      shown.hold = tracker.value;
      shown.hardClipBoundary = target.hardClipBoundary;
      note(shown.hold, shown.peak);
    });
    this.store.setLevels(structuredCloneLevels(this.displayed));
    if (!busy) this.lastFrameTime = null;
    return busy;
  }

  resetLatch(): void {
    this.latches = [false, false];
    for (const key of ["outputL", "outputR"] as const) {
      for (const levels of [this.targets, this.displayed]) {
        levels[key].clipped = false;
        levels[key].maxPeak = METER_FLOOR_DB;
      }
    }
    this.store.setLevels(structuredCloneLevels(this.displayed));
  }
}

function structuredCloneLevels(levels: MeterLevels): MeterLevels {
  return {
    outputL: { ...levels.outputL },
    outputR: { ...levels.outputR },
    reductionL: { ...levels.reductionL },
    reductionR: { ...levels.reductionR },
  };
}

// Bar position of a level in percent of the meter's width.
export function levelPercent(db: number): number {
  const value = ((db - METER_FLOOR_DB) / (METER_CEILING_DB - METER_FLOOR_DB)) * 100;
  return Number.isFinite(value) ? Math.min(100, Math.max(0, value)) : 0;
}

// Percent of the GR bar (downward from the top) for a reduction r at the given scale.
export function reductionPercent(db: number, scale: number): number {
  const value = (db / scale) * 100;
  return Number.isFinite(value) ? Math.min(100, Math.max(0, value)) : 0;
}

export function maxPeakText(db: number): string {
  return !Number.isFinite(db) || db <= -119 ? "-inf" : db.toFixed(1);
}
