// The meters' readings as text for screen readers: the output peaks in whole dB ("-inf dB" at
// the meter's floor) and the gain reduction with one decimal. The views refresh them at a low
// rate (see useThrottledText), not with every animated frame.
import type { Language } from "../../i18n/languages";
import { access } from "../../i18n/tables";
import { text } from "../../i18n/text";
import { METER_FLOOR_DB, type MeterLevels } from "./meterStore";

// How often at most the readings' text follows the meters.
export const READINGS_INTERVAL_MS = 1000;

function peakText(db: number): string {
  if (!Number.isFinite(db) || db <= METER_FLOOR_DB + 0.5) return "-inf dB";
  const rounded = Math.round(db);
  return `${Object.is(rounded, -0) ? 0 : rounded} dB`;
}

function reductionText(db: number): string {
  return `${(Number.isFinite(db) && db > 0.05 ? db : 0).toFixed(1)} dB`;
}

export function levelReadings(levels: MeterLevels, locale: Language): string {
  return text(access, locale, "levelReadings", { left: peakText(levels.outputL.peak), right: peakText(levels.outputR.peak) });
}

export function grReadings(levels: MeterLevels, locale: Language): string {
  return text(access, locale, "grReadings", { left: reductionText(levels.reductionL.peak), right: reductionText(levels.reductionR.peak) });
}
