import { afterEach, describe, expect, it, vi } from "vitest";
import { h, render } from "preact";
import { act } from "preact/test-utils";
import { MeterDriver, MeterStore, approach, grFallRate, initialLevels, levelPercent, maxPeakText, parseGrScale, reductionPercent, type MeterLevels } from "../../src/views/meters/meterStore";
import { grReadings, levelReadings, READINGS_INTERVAL_MS } from "../../src/views/meters/readings";
import { useThrottledText } from "../../src/views/meters/useMeters";
import type { Language } from "../../src/i18n/languages";
import type { TelemetryFrame } from "../../src/telemetry/frame";

function outputFrame(peak: number, extra: Record<string, unknown> = {}): TelemetryFrame {
  const level = { peak_db: peak, rms_db: peak - 3, ...extra };
  return { processing: { state: "active" }, output: { channels: [level, level] } };
}

// A driver on a fake clock; `frames(n)` runs n animation frames of 1/30 s.
function rig(scale = 6) {
  let now = 0;
  const store = new MeterStore();
  const driver = new MeterDriver(store, { now: () => now }, () => scale, () => {});
  let time = 0;
  const frames = (count: number, stepMs = 1000 / 30) => {
    for (let i = 0; i < count; i += 1) {
      now += stepMs;
      time += stepMs;
      driver.animate(time);
    }
  };
  driver.animate(0);
  return { store, driver, frames, advance: (ms: number) => (now += ms) };
}

describe("meter ballistics", () => {
  it("falls at 24 dB/s and holds the peak for 1.5 s before it falls too", () => {
    const { store, driver, frames } = rig();
    driver.onTelemetry(outputFrame(-3), "active");
    frames(1);
    expect(store.getLevels().outputL.peak).toBe(-3);
    driver.onTelemetry(outputFrame(-60), "active");
    frames(1); // the first frame after the animation stopped has dt 0
    expect(store.getLevels().outputL.peak).toBe(-3);
    frames(1);
    expect(store.getLevels().outputL.peak).toBeCloseTo(-3.8, 6);
    frames(10);
    expect(store.getLevels().outputL.peak).toBeCloseTo(-11.8, 6);
    expect(store.getLevels().outputL.hold).toBe(-3);
    frames(31); // 1.47 s after the rise
    expect(store.getLevels().outputL.hold).toBe(-3);
    frames(3);
    expect(store.getLevels().outputL.hold).toBeLessThan(-3);
    expect(store.getLevels().outputL.hold).toBeGreaterThan(-5);
  });

  it("latches the clip indicator until reset and reports the maximum", () => {
    const { store, driver, frames } = rig();
    driver.onTelemetry(outputFrame(-1, { max_peak_db: 0.2 }), "active");
    frames(1);
    expect(store.getLevels().outputR.clipped).toBe(true);
    expect(maxPeakText(store.getLevels().outputR.maxPeak)).toBe("0.2");
    driver.onTelemetry(outputFrame(-30, { max_peak_db: -30 }), "active");
    frames(5);
    expect(store.getLevels().outputR.clipped).toBe(true);
    store.resetLatch();
    expect(store.getLevels().outputR).toMatchObject({ clipped: false, maxPeak: -72 });
  });

  it("sends stale or bypassed meters to the floor at their fall rates", () => {
    const { store, driver, frames } = rig();
    driver.onTelemetry(outputFrame(-6), "active");
    frames(1);
    driver.onTelemetry(null, "inactive");
    frames(4);
    expect(store.getLevels().outputL.peak).toBeCloseTo(-8.4, 6);
    frames(200);
    expect(store.getLevels().outputL.peak).toBe(-72);
  });

  it("scales and falls the GR meter with its scale, and caps a long pause at 0.08 s", () => {
    expect(reductionPercent(6, 12)).toBe(50);
    expect(grFallRate(12)).toBe(6);
    expect(grFallRate(36)).toBe(18);
    expect(grFallRate(6)).toBe(3);
    expect(approach(-10, -40, 0.08, 24)).toBeCloseTo(-11.92, 6);
    expect(approach(-10, Number.NaN, 1, 24)).toBe(-10);
    expect(approach(-80, -Infinity, 1, 24)).toBe(-72);
    const { store, driver, frames } = rig();
    driver.onTelemetry(outputFrame(-3), "active");
    frames(1);
    driver.onTelemetry(outputFrame(-60), "active");
    frames(1);
    frames(1, 5000);
    expect(store.getLevels().outputL.peak).toBeCloseTo(-3 - 24 * 0.08, 6);
  });

  it.each([
    ["0", 1],
    ["50", 36],
    ["7.6", 8],
    ["12", 12],
    ["abc", null],
    ["", null],
  ])("reads the Max entry %s as %s", (entry, scale) => {
    expect(parseGrScale(entry)).toBe(scale);
  });

  it("places levels on the meter", () => {
    expect(levelPercent(0)).toBeCloseTo(85.71, 2);
    expect(levelPercent(-6)).toBeCloseTo(78.57, 2);
    expect(levelPercent(-100)).toBe(0);
    expect(levelPercent(20)).toBe(100);
    expect(maxPeakText(-120)).toBe("-inf");
    expect(maxPeakText(-Infinity)).toBe("-inf");
  });
});

describe("meter readings for screen readers", () => {
  afterEach(() => {
    vi.useRealTimers();
    document.body.innerHTML = "";
  });

  const levels = (peakL: number, peakR: number, reduction = 0) => {
    const next = initialLevels();
    next.outputL.peak = peakL;
    next.outputR.peak = peakR;
    next.reductionL.peak = reduction;
    next.reductionR.peak = reduction / 2;
    return next;
  };

  it("reads peaks in whole dB (-inf at the floor) and the reduction with one decimal", () => {
    expect(levelReadings(levels(-6.4, -0.3), "en")).toBe("Output peak: left -6 dB, right 0 dB.");
    expect(levelReadings(levels(-72, -Infinity), "en")).toBe("Output peak: left -inf dB, right -inf dB.");
    expect(levelReadings(levels(0.6, -12), "ja")).toBe("出力ピーク: 左 1 dB、右 -12 dB。");
    expect(grReadings(levels(0, 0, 3.04), "en")).toBe("Gain reduction: left 3.0 dB, right 1.5 dB.");
    expect(grReadings(levels(0, 0, 0), "de")).toBe("Gain Reduction: links 0.0 dB, rechts 0.0 dB.");
  });

  it("follows the meters at most once a second and always ends on the last levels", () => {
    vi.useFakeTimers();
    const store = new MeterStore();
    const made: string[] = [];
    const format = (next: MeterLevels, locale: Language) => {
      const value = levelReadings(next, locale);
      made.push(value);
      return value;
    };
    function Readings({ locale }: { locale: Language }) {
      return h("span", { id: "readings" }, useThrottledText(store, format, locale, READINGS_INTERVAL_MS));
    }
    const root = document.createElement("div");
    document.body.append(root);
    act(() => render(h(Readings, { locale: "en" }), root));
    const shown = () => document.getElementById("readings")!.textContent;
    const before = made.length;
    // Two seconds of meter frames at 60 per second, falling from -1 dB.
    for (let frame = 0; frame < 120; frame += 1) {
      act(() => {
        store.setLevels(levels(-1 - frame * 0.4, -1 - frame * 0.4));
        vi.advanceTimersByTime(1000 / 60);
      });
    }
    expect(made.length - before).toBeLessThanOrEqual(2);
    act(() => void vi.advanceTimersByTime(READINGS_INTERVAL_MS));
    expect(shown()).toBe("Output peak: left -49 dB, right -49 dB.");
    // Another language reads at once.
    act(() => render(h(Readings, { locale: "fr" }), root));
    expect(shown()).toBe("Crête de sortie : gauche -49 dB, droite -49 dB.");
  });
});
