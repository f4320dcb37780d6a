import { describe, expect, it } from "vitest";
import { curveOutputDb } from "../../src/views/plot/plotDrawing";
import { dragPair, handlePoint, pairAtPointer, plotArea, stepMarker, tickLabel, ticks, xOf, yOf, zoomIndex, zoomRange } from "../../src/views/plot/plotGeometry";
import { bucketLayout, SHOWN_BUCKETS, WaveformModel } from "../../src/views/waveform/waveformModel";
import type { TelemetryFrame } from "../../src/telemetry/frame";
// Imported with the file, not inside the test: the header pulls in the whole page's views, which
// a loaded machine takes longer than a test's time limit to load.
import { versionShown } from "../../src/views/layout/Header";

describe("function plot", () => {
  const range = zoomRange(0);
  const area = plotArea(472, 400, 2, true);

  it("puts the knee handle at (threshold, threshold + saturation) and hides it out of range", () => {
    expect(handlePoint({ saturationDb: 0, thresholdDb: -3 }, range)).toEqual({ x: -3, y: -3 });
    expect(handlePoint({ saturationDb: 0, thresholdDb: -12 }, zoomRange(3))).toBeNull();
    expect(curveOutputDb(-12, { saturationDb: 0, thresholdDb: -3 })).toBeCloseTo(-12, 6);
    expect(curveOutputDb(0, { saturationDb: 0, thresholdDb: -3 })).toBeCloseTo(0, 6);
    expect(curveOutputDb(6, { saturationDb: 0, thresholdDb: -3 })).toBeCloseTo(0, 6);
  });

  it("maps the pointer to Threshold and Saturation, never past the identity line", () => {
    const at = (input: number, output: number) => pairAtPointer(xOf(input, range, area), yOf(output, range, area), range, area);
    expect(at(-9, -5)).toEqual({ thresholdDb: expect.closeTo(-9, 6), saturationDb: expect.closeTo(4, 6) });
    expect(at(-6, 10)).toEqual({ thresholdDb: expect.closeTo(-6, 6), saturationDb: expect.closeTo(6, 6) });
    expect(at(6, 6).thresholdDb).toBe(0);
    expect(at(-20, -24).saturationDb).toBe(0);
  });

  it("moves by the pointer's travel, a tenth of it when fine, through the coupling", () => {
    const current = { saturationDb: 2, thresholdDb: -10 };
    const remembered = { saturationDb: 0, thresholdDb: -12 };
    const next = { saturationDb: 4, thresholdDb: -8 };
    expect(dragPair(current, remembered, next, false)).toEqual({ saturationDb: 6, thresholdDb: -6 });
    const fine = dragPair(current, remembered, next, true);
    expect(fine.saturationDb).toBeCloseTo(2.4, 9);
    expect(fine.thresholdDb).toBeCloseTo(-9.6, 9);
    // Past the identity line the saturation gives way.
    expect(dragPair(current, remembered, { saturationDb: 12, thresholdDb: -4 }, false)).toEqual({ saturationDb: 2, thresholdDb: -2 });
  });

  it("reads zoom indexes, ticks and labels", () => {
    expect([zoomIndex(-1), zoomIndex(2.7), zoomIndex(9), zoomIndex(Number.NaN), zoomIndex("x")]).toEqual([0, 2, 3, 0, 0]);
    expect(ticks(zoomRange(0))).toEqual([-24, -12, 0, 12]);
    expect(ticks(zoomRange(3)).map(tickLabel)).toEqual(["-3", "-1.5", "0", "+1.5"]);
  });

  it("lets the marker rise at once and fall at 24 dB/s", () => {
    expect(stepMarker(-20, -3, 33)).toBe(-3);
    expect(stepMarker(-3, -120, 50)).toBeCloseTo(-4.2, 9);
    expect(stepMarker(-3, -120, 1000)).toBeCloseTo(-3 - 24 * 0.08, 9);
  });
});

function traceFrame(indexes: number[][], session = 1): TelemetryFrame {
  return {
    processing: { state: "active", session_id: session },
    clip_trace: { bucket_hz: 120, channels: indexes.map((list, channel) => list.map((bucket_index) => ({ bucket_index, original_db: -6 - channel }))) },
    curve_params: { saturation_db: 0, threshold_db: -3 },
  };
}

describe("clip waveform", () => {
  it("anchors 6 buckets behind the newest and scrolls them in at the bucket rate", () => {
    const model = new WaveformModel();
    model.update(traceFrame([[10, 11, 12, 13], [10, 11, 12, 13]]), "active", 1000);
    expect(model.anchor).toEqual({ bucketIndex: 7, receivedAtMs: 1000 });
    expect(model.rightEdge(1000)).toBe(7);
    expect(model.rightEdge(1050)).toBe(13);
    expect(model.rightEdge(2000)).toBe(13);
  });

  it("re-anchors after a pause instead of scrolling through the gap, and clears on a new session", () => {
    const model = new WaveformModel();
    model.update(traceFrame([[10, 11], []]), "active", 0);
    model.update(traceFrame([[80, 81], []]), "active", 10);
    expect(model.anchor?.bucketIndex).toBe(75);
    model.update(traceFrame([[82], []], 2), "active", 20);
    expect(model.channels[0].has(80)).toBe(false);
    expect(model.newest).toBe(82);
    model.update(null, "inactive", 30);
    expect(model.rightEdge(30)).toBeNull();
  });

  it("draws the louder channel's point, or whichever exists, and keeps at most 1440 buckets", () => {
    const model = new WaveformModel();
    model.update(traceFrame([[5], [5, 6]]), "active", 0);
    expect(model.pointAt(5)?.originalDb).toBe(-6);
    expect(model.pointAt(6)?.originalDb).toBe(-7);
    model.update(traceFrame([[2000], []]), "active", 1);
    expect(model.channels[0].has(5)).toBe(false);
    expect(model.channels[1].has(5)).toBe(false);
  });

  it("lays the 720 buckets across the area with the right edge at the end", () => {
    const layout = bucketLayout(1000, 0, 719, 1);
    expect(layout.step).toBe(1);
    expect(layout.barWidth).toBe(2);
    expect(layout.slots(0)).toEqual({ index: 1000 - SHOWN_BUCKETS + 1, x: -1, width: 2 });
    expect(layout.slots(SHOWN_BUCKETS - 1).index).toBe(1000);
  });
});

describe("layout", () => {
  it("shows the header version only when mark, name and version fit", () => {
    // The 24 px mark, 12 px, the name, 8 px, the version.
    expect(versionShown(194, 24, 110, 40)).toBe(true);
    expect(versionShown(193, 24, 110, 40)).toBe(false);
  });
});
