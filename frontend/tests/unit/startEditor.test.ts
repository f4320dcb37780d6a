import { afterEach, describe, expect, it } from "vitest";
import { DeviceClient, isBackendError } from "../../src/bridge/deviceCommands";
import type { FrontendRuntime } from "../../src/bridge/frontendRuntime";
import { createEditorServices } from "../../src/app/useEditorServices";
import { handleDeviceEvent, startEditor } from "../../src/app/startEditor";
import { getFrameRate, setFrameRate } from "../../src/telemetry/frameClock";

const PARAMS = [
  { param_id: 1, display_name: "Input Gain", value: 0.25 },
  { param_id: 2, display_name: "Output Gain", value: 0.75 },
  { param_id: 4, display_name: "Saturation", value: 0 },
  { param_id: 5, display_name: "Threshold", value: 0.875 },
  { param_id: 7, display_name: "Dry/Wet", value: 1 },
];

// A runtime whose invoke answers the editor start's commands and records them.
function runtime(answers: Record<string, unknown> = {}) {
  const calls: string[] = [];
  const channels: Array<(message: unknown) => void> = [];
  const rt: FrontendRuntime = {
    invoke: async (command, args) => {
      const inner = (args as { request?: { command?: { type?: string } } })?.request?.command?.type;
      calls.push(inner ?? command);
      if (command === "execute_device_command") {
        if (inner && inner in answers) {
          const answer = answers[inner];
          if (answer instanceof Error) throw answer;
          return { ok: true, result: answer };
        }
        return { ok: true, result: null };
      }
      return {};
    },
    createChannel: (onmessage) => {
      channels.push((message) => onmessage?.(message));
      return { ready: Promise.resolve(), close: () => undefined, toJSON: () => "__CHANNEL__:1" } as never;
    },
    writeToLog: async () => undefined,
    focusHostWindow: async () => undefined,
    getFrontendRuntimeContext: async () => ({}),
    beginGuiResizeDrag: async () => undefined,
    requestGuiResize: async () => undefined,
    endGuiResizeDrag: async () => undefined,
    applyNativeCursor: async () => undefined,
  };
  return { rt, calls, channels };
}

afterEach(() => setFrameRate(30));

describe("editor start", () => {
  it("runs the start in order and applies the saved frame rate at once", async () => {
    const { rt, calls } = runtime({ "kestrane.get_frame_rate": 60, "kestrane.get_active_preset": { preset_id: "drum-punch", name: "" } });
    const services = createEditorServices({ plugin_name: "", params: PARAMS }, new DeviceClient(rt), rt);
    expect(services.pluginName).toBe("Kestrane");
    await startEditor(services);
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(getFrameRate()).toBe(60);
    const order = ["kestrane.list_user_presets", "subscribe_device_events", "kestrane.get_active_preset", "subscribe_backend_errors"];
    expect(calls.filter((c) => order.includes(c))).toEqual(order);
    expect(calls.indexOf("kestrane.get_gain_link")).toBeLessThan(calls.indexOf("subscribe_backend_errors"));
    expect(services.activePreset.active.get().presetId).toBe("drum-punch");
  });

  it("stops with an error notice when a parameter is missing", async () => {
    const { rt, calls } = runtime();
    const services = createEditorServices(
      { plugin_name: "Kestrane", params: PARAMS.filter((p) => p.display_name !== "Dry/Wet") },
      new DeviceClient(rt),
      rt,
    );
    await startEditor(services);
    expect(services.params).toBeNull();
    expect(services.notices.errors.get()).toEqual(["Required Kestrane parameters are unavailable."]);
    expect(calls).toEqual([]);
  });

  it("turns a failed preset list and a failed subscription into page errors", async () => {
    const { rt } = runtime({ "kestrane.list_user_presets": new Error("[INTERNAL] presets unreadable"), "kestrane.get_active_preset": new Error("[INTERNAL] no state") });
    const services = createEditorServices({ plugin_name: "K", params: PARAMS }, new DeviceClient(rt), rt);
    await startEditor(services);
    expect(services.notices.errors.get()).toEqual(["[INTERNAL] presets unreadable", "[INTERNAL] no state"]);
  });

  it("handles device events: visibility, parameter values; ignores the rest", async () => {
    const { rt } = runtime();
    const services = createEditorServices({ plugin_name: "K", params: PARAMS }, new DeviceClient(rt), rt);
    handleDeviceEvent(services, { type: "custom", payload: { type: "kestrane.editor_visibility.v1", visible: true } });
    expect(services.poller.isRunning).toBe(true);
    handleDeviceEvent(services, { type: "custom", payload: { type: "kestrane.editor_visibility.v1", visible: false } });
    expect(services.poller.isRunning).toBe(false);
    handleDeviceEvent(services, "text");
    handleDeviceEvent(services, { type: "parameter", payload: { type: "param-values", values: [{ param_id: 7, value: 0.5 }] } });
    expect(services.params!.current().dryWet).toBe(0.5);
    handleDeviceEvent(services, { type: "parameter", payload: { type: "other", values: [{ param_id: 7, value: 0.1 }] } });
    expect(services.params!.current().dryWet).toBe(0.5);
  });

  it("passes on only well-formed backend errors", () => {
    expect(isBackendError({ type: "kalvor.backend_error.v1", code: "gui.x", message: "m" })).toBe(true);
    expect(isBackendError({ type: "kalvor.backend_error.v1", code: 5, message: "m" })).toBe(false);
    expect(isBackendError({ type: "other", code: "c", message: "m" })).toBe(false);
  });
});
