import { describe, expect, it } from "vitest";
import { ActivePresetState } from "../../src/model/activePreset";
import { bindParams, fromDisplay, toDisplay } from "../../src/model/params";
import { ParamModel } from "../../src/model/paramModel";
import { GainLink } from "../../src/model/gainLink";
import type { DeviceClient } from "../../src/bridge/deviceCommands";

const ids = { inputGain: 1, outputGain: 2, saturation: 4, threshold: 5, dryWet: 7 };

// A device that answers at once and records every command in order.
function fakeDevice(gainLink: "linked" | "independent" = "independent") {
  const sent: string[] = [];
  const device = {
    beginEdit: async (id: number) => void sent.push(`begin ${id}`),
    endEdit: async (id: number) => void sent.push(`end ${id}`),
    editValue: async (id: number, value: number) => {
      sent.push(`value ${id} ${value.toFixed(6)}`);
      return { ok: true, value, text: `#${id}` };
    },
    log: async () => undefined,
    product: async (type: string, args: Record<string, unknown> = {}) => {
      sent.push(`${type} ${JSON.stringify(args)}`);
      if (type === "kestrane.get_gain_link") return gainLink;
      if (type === "kestrane.set_gain_link") return args.mode;
      return undefined;
    },
  };
  return { device: device as unknown as DeviceClient, sent };
}

function model(values: Partial<Record<keyof typeof ids, number>> = {}, gainLink: "linked" | "independent" = "independent") {
  const list = Object.entries(ids).map(([key, id]) => ({
    param_id: id,
    display_name: { inputGain: "Input Gain", outputGain: "Output Gain", saturation: "Saturation", threshold: "Threshold", dryWet: "Dry/Wet" }[key]!,
    value: values[key as keyof typeof ids] ?? { inputGain: 0.25, outputGain: 0.75, saturation: 0, threshold: 0.875, dryWet: 1 }[key]!,
  }));
  const { device, sent } = fakeDevice(gainLink);
  const preset = new ActivePresetState();
  const params = new ParamModel(bindParams(list)!, device, preset);
  return { params, sent, preset };
}

const settle = async (params: ParamModel) => {
  for (let i = 0; i < 5; i++) {
    await params.queue.idle();
    await new Promise((resolve) => setTimeout(resolve, 0));
  }
};

describe("parameter model", () => {
  it("editing Saturation to 8 dB moves Threshold from -3 dB to -8 dB; sends Saturation then Threshold", async () => {
    const { params, sent } = model();
    await params.commitText("saturation", "8");
    expect(toDisplay("saturation", params.current().saturation)).toBeCloseTo(8, 10);
    expect(toDisplay("threshold", params.current().threshold)).toBeCloseTo(-8, 10);
    expect(sent).toEqual([`value 4 ${fromDisplay("saturation", 8).toFixed(6)}`, `value 5 ${fromDisplay("threshold", -8).toFixed(6)}`]);
  });

  it("editing Threshold to -2 dB with Saturation at 8 dB moves Saturation to 2 dB", async () => {
    const { params } = model({ saturation: fromDisplay("saturation", 8), threshold: fromDisplay("threshold", -8) });
    params.knobChange("threshold", fromDisplay("threshold", -2));
    await settle(params);
    expect(toDisplay("saturation", params.current().saturation)).toBeCloseTo(2, 10);
    expect(toDisplay("threshold", params.current().threshold)).toBeCloseTo(-2, 10);
  });

  it("reads typed text with a decimal comma and the minus sign (begin, value, end)", async () => {
    const { params, sent, preset } = model();
    await params.commitText("outputGain", "−6,5 dB");
    await settle(params);
    expect(toDisplay("outputGain", params.current().outputGain)).toBeCloseTo(-6.5, 10);
    expect(sent).toEqual(["begin 2", `value 2 ${((36 - 6.5) / 48).toFixed(6)}`, "end 2"]);
    expect(params.texts.get().outputGain).toBe("#2");
    expect(preset.active.get().modified).toBe(true);
  });

  it("ignores typed text without digits or with another control's unit; Dry/Wet is sent without a gesture", async () => {
    const { params, sent } = model();
    await params.commitText("dryWet", "half");
    await params.commitText("inputGain", "50%");
    await params.commitText("dryWet", "-6 dB");
    expect(sent).toEqual([]);
    await params.commitText("dryWet", "35 %");
    expect(sent).toEqual([`value 7 ${(0.35).toFixed(6)}`]);
  });

  it("moves Output Gain the opposite way with gain link, stopping at its end", async () => {
    const { params, sent } = model({ inputGain: 0.5, outputGain: 1 }, "linked");
    await params.gainLink.reload();
    expect(params.gainLink.linked.get()).toBe(true);
    sent.length = 0;
    // Output at +12 dB: lowering input moves neither.
    params.beginParamEdit("inputGain");
    params.knobChange("inputGain", 0.4);
    params.endParamEdit("inputGain");
    await settle(params);
    expect(params.current().inputGain).toBe(0.5);
    expect(params.current().outputGain).toBe(1);
    // Raising by 6 dB lowers the output by 6 dB; both gestures are opened and closed.
    await params.commitText("inputGain", "18");
    await settle(params);
    expect(toDisplay("inputGain", params.current().inputGain)).toBeCloseTo(18, 10);
    expect(toDisplay("outputGain", params.current().outputGain)).toBeCloseTo(6, 10);
    expect(sent.slice(-6)).toEqual([
      "begin 1",
      "begin 2",
      `value 1 ${fromDisplay("inputGain", 18).toFixed(6)}`,
      `value 2 ${fromDisplay("outputGain", 6).toFixed(6)}`,
      "end 1",
      "end 2",
    ]);
  });

  it("keeps the link state of the gesture's begin until its end", async () => {
    const { params } = model({ inputGain: 0.5, outputGain: 0.5 });
    params.beginParamEdit("inputGain");
    await params.gainLink.toggle(); // linked now, but not for the open gesture
    params.knobChange("inputGain", 0.6);
    params.endParamEdit("inputGain");
    await settle(params);
    expect(params.current().outputGain).toBe(0.5);
    params.knobChange("inputGain", 0.7);
    await settle(params);
    expect(params.current().outputGain).toBeCloseTo(0.4, 12);
  });

  it("merges device values except the ones being edited and drops their text overrides", async () => {
    const { params } = model();
    params.texts.set({ threshold: "-3.0 dB", dryWet: "100 %" });
    params.beginParamEdit("threshold");
    params.applyDeviceValues([
      { param_id: 5, value: 0.5 },
      { param_id: 7, value: 0.25 },
      { param_id: 9, value: 1 },
      { param_id: 4, value: Number.NaN },
    ]);
    expect(params.current().threshold).toBe(0.875);
    expect(params.current().dryWet).toBe(0.25);
    expect(params.current().saturation).toBe(0);
    expect(params.texts.get()).toEqual({ threshold: "-3.0 dB" });
  });

  it("keeps values it is sending against the device's older reports, until each is sent or given up", async () => {
    const { params } = model();
    // A typed Dry/Wet: the device reports its old value before it has the new one.
    const typed = params.commitText("dryWet", "50");
    params.applyDeviceValues([{ param_id: 7, value: 1 }]);
    expect(params.current().dryWet).toBe(0.5);
    await typed;
    params.applyDeviceValues([{ param_id: 7, value: 0.25 }]);
    expect(params.current().dryWet).toBe(0.25);
    // Values shown first and sent one by one: the unsent ones hold; the ones never sent are let go.
    const release = params.showValuesToSend({ threshold: 0.5, outputGain: 0.5 });
    await params.sendValue("threshold", 0.5);
    params.applyDeviceValues([
      { param_id: 5, value: 0.6 },
      { param_id: 2, value: 0.75 },
    ]);
    expect(params.current()).toMatchObject({ threshold: 0.6, outputGain: 0.5 });
    release();
    params.applyDeviceValues([{ param_id: 2, value: 0.75 }]);
    expect(params.current().outputGain).toBe(0.75);
  });
});

describe("gain link requests", () => {
  it("ignores a reply that arrives after a newer toggle", async () => {
    let answer: (mode: string) => void = () => undefined;
    const device = {
      product: (type: string, args: Record<string, unknown> = {}) =>
        type === "kestrane.get_gain_link" ? new Promise((resolve) => (answer = resolve)) : Promise.resolve(args.mode),
    };
    const link = new GainLink(device as unknown as DeviceClient);
    const reload = link.reload();
    const toggle = link.toggle();
    expect(link.linked.get()).toBe(true);
    await new Promise((resolve) => setTimeout(resolve, 0));
    answer("independent");
    await reload;
    await toggle;
    expect(link.linked.get()).toBe(true);
  });

  it("reloads after a failed save", async () => {
    const calls: string[] = [];
    const device = {
      product: async (type: string) => {
        calls.push(type);
        if (type === "kestrane.set_gain_link") throw new Error("[INTERNAL] no device");
        return "independent";
      },
    };
    const link = new GainLink(device as unknown as DeviceClient);
    await link.toggle();
    await new Promise((resolve) => setTimeout(resolve, 0));
    await link.reload();
    expect(calls).toEqual(["kestrane.set_gain_link", "kestrane.get_gain_link", "kestrane.get_gain_link"]);
    expect(link.linked.get()).toBe(false);
  });
});
