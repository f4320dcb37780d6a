import { describe, expect, it, vi, afterEach } from "vitest";
import { h, render } from "preact";
import { act } from "preact/test-utils";
import { FACTORY_PRESETS, buildFactoryPresets, parseDb, parsePercent } from "../../src/views/presets/factoryPresets";
import { catalog, deviceValues, displayName, resolveActiveId, stepTarget, userPresetsFromDevice } from "../../src/views/presets/presetController";
import { PeakHistory, proposeZarn } from "../../src/views/zarn/zarnAdjust";
import { resolveSystemLanguage } from "../../src/i18n/languages";
import { text } from "../../src/i18n/text";
import { presetTexts } from "../../src/i18n/tables";
import { ActivePresetState } from "../../src/model/activePreset";
import { NoticeLists } from "../../src/app/notices";
import { EditorContext, type EditorServices } from "../../src/app/editorContext";
import { NoticeStack } from "../../src/views/layout/NoticeStack";

const USERS = userPresetsFromDevice([
  { id: "u1", name: "Mine", values: { input_gain: 0.5, output_gain: 0.6, saturation: 0.1, threshold: 0.7, dry_wet: 0.8, oversampling_mode: "quality", adaa_enabled: false } },
  { id: "u2", name: "Other", values: { input_gain: 0.4, output_gain: 0.6, saturation: 0, threshold: 1, dry_wet: 1, oversampling_mode: "off", adaa_enabled: true } },
  { id: 3, name: "broken" },
]);

describe("presets", () => {
  it("carries the ten factory presets with parsed values", () => {
    expect(FACTORY_PRESETS.map((preset) => preset.id)).toEqual([
      "initial-state", "gentle-peak-shave", "drum-punch", "club-kick-impact", "snare-zarn",
      "bass-fattener", "vocal-smoother", "pre-comp-tamer", "hard-slam", "master-safety",
    ]);
    const slam = FACTORY_PRESETS.find((preset) => preset.id === "hard-slam")!;
    expect(slam.values.inputGain).toBeCloseTo(30 / 48, 9);
    expect(slam.values.dryWet).toBeCloseTo(0.5, 9);
    expect(slam.targetGainReduction.en).toBe("Target GR: −8 dB to −12 dB");
    expect(FACTORY_PRESETS.find((preset) => preset.id === "master-safety")!.targetGainReduction.en).toBe("Target GR: 0 dB to −1 dB");
    expect(FACTORY_PRESETS[0]!.description.en).toEqual(["The initial state of Kestrane."]);
    // Init switches ADAA on, as written for the preset.
    expect(FACTORY_PRESETS[0]!.oversampling).toEqual({ mode: "balanced", adaa_enabled: true });
  });

  it.each([
    [" -4.5 dB", -4.5],
    ["+12dB", 12],
    ["0 DB", 0],
  ])("parses the dB literal %j", (literal, value) => expect(parseDb(literal)).toBe(value));

  it("refuses malformed literals and a preset without an English description", () => {
    expect(() => parseDb("12")).toThrow('Invalid dB literal: "12"');
    expect(() => parsePercent("50 dB")).toThrow('Invalid percent literal: "50 dB"');
    expect(() => buildFactoryPresets([["nope", "Nope", [], 0, "0 dB", "0 dB", "0 dB", "0 dB", "100 %", "off", false, null]])).toThrow("Preset description is missing: nope");
  });

  it("merges the user presets after the factory ones and skips malformed entries", () => {
    const all = catalog(USERS);
    expect(all.length).toBe(12);
    expect(all.slice(10).map((preset) => [preset.id, preset.origin, preset.oversampling.mode])).toEqual([
      ["u1", "user", "quality"],
      ["u2", "user", "off"],
    ]);
  });

  it("steps through the catalog with wrapping", () => {
    const all = catalog(USERS);
    expect(stepTarget(all, "master-safety", "next")?.id).toBe("u1");
    expect(stepTarget(all, "u2", "next")?.id).toBe("initial-state");
    expect(stepTarget(all, "initial-state", "previous")?.id).toBe("u2");
    expect(stepTarget(all, "gone", "next")?.id).toBe("initial-state");
    expect(stepTarget(all, "gone", "previous")?.id).toBe("u2");
  });

  it("shows Init for an unknown active id without a name, and the catalog name otherwise", () => {
    const all = catalog(USERS);
    expect(resolveActiveId("gone", "", all)).toBe("initial-state");
    expect(resolveActiveId("gone", "Kept", all)).toBe("gone");
    expect(displayName(all, "u1", "stale")).toBe("Mine");
    expect(displayName(all, "gone", "Kept")).toBe("Kept");
  });

  it("marks the active preset modified when a value leaves the preset's", () => {
    const state = new ActivePresetState();
    const all = catalog(USERS);
    state.setPresetLookup((id) => all.find((preset) => preset.id === id)?.values);
    state.active.set({ presetId: "u1", name: "Mine", modified: false });
    state.recompute({ ...all[10]!.values });
    expect(state.active.get().modified).toBe(false);
    state.recompute({ ...all[10]!.values, dryWet: 0.5 });
    expect(state.active.get().modified).toBe(true);
  });

  it("stores the current values with the oversampling state, refusing an unknown mode", () => {
    const values = FACTORY_PRESETS[1]!.values;
    expect(deviceValues(values, null)).toMatchObject({ oversampling_mode: "balanced", adaa_enabled: true });
    expect(deviceValues(values, { mode: "off", adaa_enabled: false })).toMatchObject({ oversampling_mode: "off", adaa_enabled: false });
    expect(() => deviceValues(values, { mode: "ultra" })).toThrow("Unknown oversampling mode: ultra");
  });
});

describe("Zarn Adjust", () => {
  it.each([
    // peak, target, saturation, threshold -> input gain, saturation, threshold
    [-6, 3, 4, -8, 6, 3, -6],
    [-6, 6, 2, -8, 10, 2, -8],
    [-6, 3, 2, 0, 7, 2, 0],
    [-6, 3, 0, -3, 9, 0, -3],
    [-40, 6, 0, -3, 36, 0, -3],
    [-6, 0, 4, -8, 6, 0, 0],
  ])("peak %d dB, target %d dB, saturation %d, threshold %d", (peak, target, s0, h0, gain, s, h) => {
    const proposal = proposeZarn(peak, target, s0, h0);
    expect(proposal.inputGainDb).toBeCloseTo(gain, 9);
    expect(proposal.saturationDb).toBeCloseTo(s, 9);
    expect(proposal.thresholdDb).toBeCloseTo(h, 9);
  });

  it("keeps four seconds of peaks; -18 dB exactly is too quiet", () => {
    const history = new PeakHistory();
    history.add(0, -3);
    history.add(1000, -18);
    expect(history.peak(3999)).toBe(-3);
    expect(history.peak(4500)).toBe(-18);
    expect(history.peak(9000)).toBe(-120);
  });
});

describe("languages", () => {
  it.each([
    [["de-CH", "en-US"], "de"],
    [["it-IT", "fr-FR"], "fr"],
    [["it-IT"], "en"],
    [["zh-CN"], "zh-Hans"],
    [["en-GB", "ja"], "en"],
  ])("resolves %j to %s", (preferred, language) => expect(resolveSystemLanguage(preferred)).toBe(language));

  it("falls back to English for a missing entry", () => {
    const table = { ...presetTexts, de: { ...presetTexts.de } };
    delete (table.de as Record<string, string>).tooQuiet;
    expect(text(table, "de", "tooQuiet")).toBe("Input was too quiet for Zarn Adjust.");
    expect(text(presetTexts, "ja", "grTarget", { n: 6 })).toBe("-6 dB GR");
  });
});

describe("notice stack", () => {
  afterEach(() => vi.useRealTimers());

  it("shows each info notice for 2.6 s after it comes first, and one copy of a repeated error", async () => {
    vi.useFakeTimers();
    const notices = new NoticeLists();
    const root = document.createElement("div");
    document.body.append(root);
    const services = { notices } as unknown as EditorServices;
    act(() => render(h(EditorContext.Provider, { value: services }, h(NoticeStack, null)), root));
    const info = () => root.querySelector(".notice--info .notice__message")?.textContent ?? null;
    act(() => notices.addNotice("first"));
    await act(async () => {
      vi.advanceTimersByTime(2000);
    });
    act(() => notices.addNotice("second"));
    expect(info()).toBe("first");
    await act(async () => {
      vi.advanceTimersByTime(600);
    });
    expect(info()).toBe("second");
    await act(async () => {
      vi.advanceTimersByTime(2599);
    });
    expect(info()).toBe("second");
    await act(async () => {
      vi.advanceTimersByTime(1);
    });
    expect(info()).toBeNull();

    act(() => {
      notices.addError("boom");
      notices.addError("boom");
    });
    expect(root.querySelectorAll(".notice--error").length).toBe(1);
    act(() => (root.querySelector(".notice--error .notice__close") as HTMLButtonElement).click());
    expect(root.querySelector(".notice--error")).toBeNull();
    render(null, root);
  });
});
