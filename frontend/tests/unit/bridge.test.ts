import { afterEach, describe, expect, it, vi } from "vitest";
import { createChannel, detectEnvironment, invoke } from "../../src/bridge/webviewBridge";
import { dragChange, valueAngle, valueArc, wheelChange, indicatorMargin } from "../../src/views/knob/knobGeometry";
import { mapCursor, wantsCursorSync } from "../../src/host/cursorSync";
import { ResizeDragClient } from "../../src/host/resizeClient";

const w = window as unknown as Record<string, unknown>;

afterEach(() => {
  delete w.__ZEV_INTERNALS__;
  delete w.invoke;
  delete w.Channel;
  delete w.ipc;
});

describe("bridge", () => {
  it("fails every command without a bridge", async () => {
    expect(detectEnvironment()).toBe("unknown");
    await expect(invoke("get_plugin_info")).rejects.toThrow("No compatible WebView environment detected");
  });

  it("uses the framework's invoke and channel, and passes the channel as its token", async () => {
    const calls: unknown[] = [];
    w.__ZEV_INTERNALS__ = {};
    w.invoke = (cmd: string, args: unknown) => {
      calls.push([cmd, JSON.parse(JSON.stringify(args))]);
      return Promise.resolve("ok");
    };
    w.Channel = class {
      id = 7;
      constructor(public onmessage: (m: unknown) => void) {}
      toIPC() {
        return "__CHANNEL__:7";
      }
    };
    expect(detectEnvironment()).toBe("zev");
    const received: unknown[] = [];
    const channel = createChannel((message) => received.push(message));
    await channel.ready;
    await invoke("subscribe_device_events", { channel });
    expect(calls).toEqual([["subscribe_device_events", { channel: "__CHANNEL__:7" }]]);
  });

  it("reports a framework without invoke", async () => {
    w.__ZEV_INTERNALS__ = {};
    await expect(invoke("x")).rejects.toThrow("zev invoke not available");
  });

  it("speaks the page protocol over the raw ipc handler with its own core module", async () => {
    const posted: Array<{ cmd: string; callback: number; error: number; inner: unknown }> = [];
    w.ipc = { postMessage: (text: string) => posted.push(JSON.parse(text)) };
    expect(detectEnvironment()).toBe("shell");
    const reply = invoke("get_plugin_info");
    // The page loads its core module on first use; on a loaded machine that takes more than
    // the default second.
    await vi.waitFor(() => expect(posted).toHaveLength(1), { timeout: 15_000 });
    const internals = w.__ZEV_INTERNALS__ as { invoke: Record<number, (v: unknown) => void> };
    internals.invoke[posted[0]!.callback]!({ plugin_name: "Kestrane" });
    await expect(reply).resolves.toEqual({ plugin_name: "Kestrane" });
    expect(posted[0]!.error).toBe(posted[0]!.callback + 1);
  });
});

describe("knob geometry", () => {
  it("sweeps 270 degrees", () => {
    expect(valueAngle(0)).toBe(-135);
    expect(valueAngle(0.5)).toBe(0);
    expect(valueAngle(2)).toBe(135);
    expect(valueArc({ kind: "fromOrigin", origin: 0.5 }, 0.501)).toBeNull();
    expect(valueArc({ kind: "fromMinimum" }, 0.25)).toEqual({ from: -135, to: -67.5 });
  });

  it("turns 200 px right into 1.0, with Shift 0.1", () => {
    expect(dragChange(200, 0, false)).toBeCloseTo(1, 12);
    expect(dragChange(200, 0, true)).toBeCloseTo(0.1, 12);
    expect(dragChange(0, -10, false)).toBeCloseTo(0.05, 12);
  });

  it("turns a wheel notch in line mode into 0.0032", () => {
    const base = { deltaX: 0, deltaMode: 1, shiftKey: false, fine: false, invertedFromDevice: false };
    expect(wheelChange({ ...base, deltaY: -1 })).toBeCloseTo(0.0032, 12);
    expect(wheelChange({ ...base, deltaY: -1, fine: true })).toBeCloseTo(0.00032, 12);
    expect(wheelChange({ ...base, deltaY: -1, invertedFromDevice: true })).toBeCloseTo(-0.0032, 12);
    expect(wheelChange({ ...base, deltaY: 0, deltaX: -1, shiftKey: true })).toBeCloseTo(0.0032, 12);
    expect(wheelChange({ ...base, deltaY: -1, deltaMode: 2 })).toBeCloseTo(170 * 0.0002, 12);
  });

  it("keeps the indicator margin inside small knobs", () => {
    expect(indicatorMargin(146, 4, 4)).toBe(4);
    expect(indicatorMargin(46, 0, 3)).toBe(0);
  });
});

describe("host cursor and resize", () => {
  it("maps CSS cursors to native intents only in Cubase's VST3 on macOS", () => {
    expect(mapCursor("default")).toBe("arrow");
    expect(mapCursor("grabbing")).toBe("grabbing");
    expect(mapCursor("url(x.png), auto")).toBe("unsupported");
    expect(wantsCursorSync({ os: "macos", pluginFormat: "vst3", hostFamily: "steinberg-cubase" })).toBe(true);
    expect(wantsCursorSync({ os: "linux", pluginFormat: "vst3", hostFamily: "steinberg-cubase" })).toBe(false);
    expect(wantsCursorSync({ os: "macos", pluginFormat: "unknown", hostFamily: "bitwig" })).toBe(false);
  });

  it("sends far fewer sizes than moves to a slow host, the last with the final size, then the end", async () => {
    const sent: string[] = [];
    const answers: Array<() => void> = [];
    const client = new ResizeDragClient({
      beginGuiResizeDrag: async (r) => void sent.push(`begin ${r.dragId} ${r.width}x${r.height}`),
      requestGuiResize: (r) => {
        sent.push(`size ${r.width}x${r.height}`);
        return new Promise((resolve) => answers.push(() => resolve({})));
      },
      endGuiResizeDrag: async (r) => void sent.push(`end ${r.dragId}`),
    });
    client.begin({ dragId: 3, width: 960, height: 480, screenX: 100, screenY: 100 });
    for (let i = 1; i <= 50; i++) client.move({ screenX: 100 + i, screenY: 100 + i / 2 });
    const ended = client.end();
    while (answers.length > 0) {
      answers.shift()!();
      await new Promise((resolve) => setTimeout(resolve, 0));
    }
    await ended;
    expect(sent).toEqual(["begin 3 960x480", "size 961x481", "size 1010x505", "end 3"]);
  });
});
