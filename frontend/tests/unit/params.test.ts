import { describe, expect, it } from "vitest";
import {
  bindParams,
  coupleCurveParams,
  formatValue,
  fromDisplay,
  linkedGainStep,
  toDisplay,
  type ParamKey,
} from "../../src/model/params";
import { editableNumberText, readTypedNumber } from "../../src/model/valueText";

describe("value maps", () => {
  // [key, normalized, display, local text]
  const cases: Array<[ParamKey, number, number, string]> = [
    ["inputGain", 0.25, 0, "0.0 dB"],
    ["inputGain", 0, -12, "-12.0 dB"],
    ["inputGain", 1, 36, "36.0 dB"],
    ["outputGain", 0.75, 0, "0.0 dB"],
    ["outputGain", 0, -36, "-36.0 dB"],
    ["outputGain", 1, 12, "12.0 dB"],
    ["saturation", 0, 0, "0.0 dB"],
    ["saturation", 0.5, 6, "6.0 dB"],
    ["threshold", 0.875, -3, "-3.0 dB"],
    ["threshold", 0, -24, "-24.0 dB"],
    ["dryWet", 1, 100, "100 %"],
    ["dryWet", 0.355, 35.5, "36 %"],
    // One decimal below 1 %, so that a small mix does not read 0 %.
    ["dryWet", 0.005, 0.5, "0.5 %"],
    ["dryWet", 0.0004, 0.04, "0.0 %"],
    ["dryWet", 0.01, 1, "1 %"],
    ["dryWet", 0, 0, "0 %"],
  ];
  it.each(cases)("%s %f is %f (%s)", (key, normalized, display, text) => {
    expect(toDisplay(key, normalized)).toBeCloseTo(display, 10);
    expect(fromDisplay(key, display)).toBeCloseTo(normalized, 10);
    expect(formatValue(key, normalized)).toBe(text);
  });

  it("clamps the normalized value and the inverse", () => {
    expect(toDisplay("inputGain", 1.5)).toBe(36);
    expect(toDisplay("inputGain", -1)).toBe(-12);
    expect(toDisplay("inputGain", Number.NaN)).toBe(-12);
    expect(fromDisplay("outputGain", 40)).toBe(1);
    expect(fromDisplay("threshold", -30)).toBe(0);
  });

  it("shares one dB step between input and output gain", () => {
    expect(fromDisplay("inputGain", 6) - fromDisplay("inputGain", 0)).toBeCloseTo(
      fromDisplay("outputGain", 6) - fromDisplay("outputGain", 0),
      12,
    );
  });

  it("never shows a negative zero", () => {
    expect(formatValue("outputGain", fromDisplay("outputGain", -0.01))).toBe("0.0 dB");
  });
});

describe("parameter binding", () => {
  const list = [
    { param_id: 1, display_name: "Input Gain", value: 0.5, text: "12.0 dB" },
    { param_id: 2, display_name: "Output Gain", value: 0.75, text: "0.0 dB" },
    { param_id: 4, display_name: "Saturation", value: 0.25 },
    { param_id: 5, display_name: "Threshold", value: 0.875 },
    { param_id: 7, display_name: "Dry/Wet", value: 1 },
    { param_id: 9, display_name: "Bypass", value: 0 },
    { param_id: 11, display_name: "Input Gain", value: 0 },
  ];

  it("binds each key to the first entry with its display name", () => {
    const binding = bindParams(list)!;
    expect(binding.ids).toEqual({ inputGain: 1, outputGain: 2, saturation: 4, threshold: 5, dryWet: 7 });
    expect(binding.keyById.get(4)).toBe("saturation");
    expect(binding.values.inputGain).toBe(0.5);
    expect(binding.texts).toEqual({ inputGain: "12.0 dB", outputGain: "0.0 dB" });
  });

  it("fails when a parameter is missing", () => {
    expect(bindParams(list.filter((entry) => entry.display_name !== "Dry/Wet"))).toBeNull();
    expect(bindParams([])).toBeNull();
  });
});

describe("saturation and threshold coupling", () => {
  it.each([
    // saturation, threshold, edited -> saturation, threshold
    [8, -3, "saturation", 8, -8],
    [8, -2, "threshold", 2, -2],
    [8, -2, null, 2, -2],
    [4, -8, "saturation", 4, -8],
    [20, -30, "saturation", 12, -24],
    [-1, 3, "threshold", 0, 0],
  ] as const)("%f dB / %f dB editing %s gives %f / %f", (s, t, edited, es, et) => {
    expect(coupleCurveParams(s, t, edited)).toEqual({ saturationDb: es, thresholdDb: et });
  });
});

describe("gain link step", () => {
  it("moves output the opposite way and stops the input where the output ends", () => {
    // Output at +12 dB (1): lowering input moves neither; raising by 6 dB lowers output by 6 dB.
    expect(linkedGainStep(0.5, 1, 0.4)).toEqual({ inputGain: 0.5, outputGain: 1 });
    const raised = linkedGainStep(0.5, 1, 0.5 + 6 / 48);
    expect(raised.inputGain).toBeCloseTo(0.625, 12);
    expect(toDisplay("outputGain", raised.outputGain)).toBeCloseTo(6, 10);
    // Output at its minimum: the input cannot rise.
    expect(linkedGainStep(0.2, 0, 0.9)).toEqual({ inputGain: 0.2, outputGain: 0 });
  });
});

describe("typed values", () => {
  it.each([
    // [typed, the control's unit, number read (null: ignored)]
    ["−6,5 dB", "dB", -6.5],
    ["-6.5 dB", "dB", -6.5],
    ["+3", "dB", 3],
    ["12 dB", "dB", 12],
    ["3 DB", "dB", 3],
    ["75 %", "%", 75],
    ["６０％", "%", 60],
    ["  -0,25", "dB", -0.25],
    ["－６．５", "dB", -6.5],
    ["12,5", "%", 12.5],
    ["6, 5", "dB", 6],
    ["1,000", "dB", 1],
    ["gain -3 then 4", "dB", -3],
    // A fraction without a leading digit.
    ["-.5", "dB", -0.5],
    [".5", "dB", 0.5],
    ["−,5 dB", "dB", -0.5],
    ["0.5", "%", 0.5],
    // Another control's unit.
    ["50%", "dB", null],
    ["-3 dB", "%", null],
    ["feedback 3", "%", 3],
    // Exponents and hexadecimal numbers are not cut short.
    ["3e1", "dB", null],
    ["1e999", "dB", null],
    ["1E-3 dB", "dB", null],
    ["0x10", "dB", null],
    ["-0X1f", "%", null],
    // No number.
    ["dB", "dB", null],
    ["", "dB", null],
    ["−", "dB", null],
  ] as const)("%j on a %s control reads %s", (text, unit, value) => {
    expect(readTypedNumber(text, unit)).toBe(value);
  });

  it("opens the field with the first number of the display text", () => {
    expect(editableNumberText("-3.0 dB")).toBe("-3.0");
    expect(editableNumberText("100 %")).toBe("100");
    expect(editableNumberText("Off")).toBe("Off");
  });
});
