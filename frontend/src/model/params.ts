// The five parameters the page edits: keys, display names, value maps, local display texts,
// binding to the device's parameter list, and the Saturation/Threshold coupling.
import type { ParamListEntry } from "../bridge/types";

export const PARAM_KEYS = ["inputGain", "outputGain", "saturation", "threshold", "dryWet"] as const;
export type ParamKey = (typeof PARAM_KEYS)[number];

export type ParamValues = Record<ParamKey, number>;
export type ParamTexts = Partial<Record<ParamKey, string>>;
export type ParamIds = Record<ParamKey, number>;

export type ParamUnit = "dB" | "%";

interface ParamSpec {
  displayName: string;
  unit: ParamUnit;
  min: number;
  max: number;
  defaultNormalized: number;
}

export const PARAM_SPECS: Record<ParamKey, ParamSpec> = {
  inputGain: { displayName: "Input Gain", unit: "dB", min: -12, max: 36, defaultNormalized: 0.25 },
  outputGain: { displayName: "Output Gain", unit: "dB", min: -36, max: 12, defaultNormalized: 0.75 },
  saturation: { displayName: "Saturation", unit: "dB", min: 0, max: 12, defaultNormalized: 0 },
  threshold: { displayName: "Threshold", unit: "dB", min: -24, max: 0, defaultNormalized: 0.875 },
  dryWet: { displayName: "Dry/Wet", unit: "%", min: 0, max: 100, defaultNormalized: 1 },
};

// Each parameter's default, normalized, as PARAM_SPECS gives it.
export const DEFAULT_VALUES: ParamValues = Object.fromEntries(
  PARAM_KEYS.map((key) => [key, PARAM_SPECS[key].defaultNormalized]),
) as ParamValues;

export function clamp(value: number, min: number, max: number): number {
  return Math.min(max, Math.max(min, value));
}

export function clamp01(value: number): number {
  return Number.isFinite(value) ? clamp(value, 0, 1) : 0;
}

// Normalized 0..1 to display units (dB or percent); the value is clamped first.
export function toDisplay(key: ParamKey, normalized: number): number {
  const spec = PARAM_SPECS[key];
  return spec.min + (spec.max - spec.min) * clamp01(normalized);
}

// Display units to normalized, clamped to 0..1.
export function fromDisplay(key: ParamKey, display: number): number {
  const spec = PARAM_SPECS[key];
  return clamp01((display - spec.min) / (spec.max - spec.min));
}

// The local display text: dB with one decimal, percent rounded to an integer, or with one
// decimal below 1 % (where the integer would read 0 or 1 % for a value that is neither).
export function formatValue(key: ParamKey, normalized: number): string {
  const display = toDisplay(key, normalized);
  if (PARAM_SPECS[key].unit === "%") return display > 0 && display < 1 ? `${display.toFixed(1)} %` : `${Math.round(display)} %`;
  const rounded = Math.round(display * 10) / 10;
  return `${(Object.is(rounded, -0) ? 0 : rounded).toFixed(1)} dB`;
}

export function displayText(key: ParamKey, normalized: number, overrides: ParamTexts): string {
  return overrides[key] ?? formatValue(key, normalized);
}

export interface ParamBinding {
  ids: ParamIds;
  keyById: Map<number, ParamKey>;
  values: ParamValues;
  texts: ParamTexts;
}

// Binds each key to the first entry with its display name; null when any key is missing.
export function bindParams(entries: readonly ParamListEntry[]): ParamBinding | null {
  const ids: Partial<ParamIds> = {};
  const values: ParamValues = { ...DEFAULT_VALUES };
  const texts: ParamTexts = {};
  const keyById = new Map<number, ParamKey>();
  for (const key of PARAM_KEYS) {
    const entry = entries.find((candidate) => candidate?.display_name === PARAM_SPECS[key].displayName);
    if (!entry || typeof entry.param_id !== "number") return null;
    ids[key] = entry.param_id;
    keyById.set(entry.param_id, key);
    if (typeof entry.value === "number" && Number.isFinite(entry.value)) values[key] = clamp01(entry.value);
    if (typeof entry.text === "string") texts[key] = entry.text;
  }
  return { ids: ids as ParamIds, keyById, values, texts };
}

export type CurveKey = "saturation" | "threshold";

// The curve must keep saturation + threshold <= 0 dB; the edited parameter wins.
export function coupleCurveParams(
  saturationDb: number,
  thresholdDb: number,
  edited: CurveKey | null,
): { saturationDb: number; thresholdDb: number } {
  const { saturation: sat, threshold: thr } = PARAM_SPECS;
  let saturation = clamp(saturationDb, sat.min, sat.max);
  let threshold = clamp(thresholdDb, thr.min, thr.max);
  if (saturation + threshold > 0) {
    if (edited === "saturation") threshold = clamp(-saturation, thr.min, thr.max);
    else saturation = clamp(-threshold, sat.min, sat.max);
  }
  return { saturationDb: saturation, thresholdDb: threshold };
}

// Input Gain moved with Output Gain in the opposite direction; the step is limited so the
// output stays in range, so the input stops where the output reaches its end.
export function linkedGainStep(
  input: number,
  output: number,
  requestedInput: number,
): { inputGain: number; outputGain: number } {
  const delta = clamp(clamp01(requestedInput) - input, output - 1, output);
  return { inputGain: clamp01(input + delta), outputGain: clamp01(output - delta) };
}
