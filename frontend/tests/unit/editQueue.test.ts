import { describe, expect, it } from "vitest";
import { EditQueue, type EditTransport } from "../../src/model/editQueue";
import type { ParamEditReply } from "../../src/bridge/types";

// A device whose replies the test releases one at a time.
class SlowDevice implements EditTransport {
  readonly sent: string[] = [];
  readonly logs: Array<[string, unknown]> = [];
  private readonly waiting: Array<() => void> = [];
  failValues = new Set<number>();
  failEdits = false;

  private hold<T>(label: string, result: () => T): Promise<T> {
    this.sent.push(label);
    return new Promise((resolve, reject) =>
      this.waiting.push(() => {
        try {
          resolve(result());
        } catch (error) {
          reject(error);
        }
      }),
    );
  }

  beginEdit(id: number) {
    return this.hold(`begin ${id}`, () => {
      if (this.failEdits) throw new Error("[INVALID_ARGUMENT] unknown parameter");
      return {};
    });
  }
  editValue(id: number, value: number): Promise<ParamEditReply> {
    return this.hold(`value ${id} ${value}`, () => {
      if (this.failValues.has(value)) throw new Error("[INTERNAL] event buffer full");
      return { ok: true, value, text: `${value} text` };
    });
  }
  endEdit(id: number) {
    return this.hold(`end ${id}`, () => ({}));
  }
  log(_level: "warn", message: string, data: unknown) {
    this.logs.push([message, data]);
    return Promise.resolve();
  }

  // Answers everything, including what the answers start.
  async drain(): Promise<void> {
    for (let i = 0; i < 100; i++) {
      await new Promise((resolve) => setTimeout(resolve, 0));
      const next = this.waiting.shift();
      if (!next) {
        await new Promise((resolve) => setTimeout(resolve, 0));
        if (this.waiting.length === 0) return;
        continue;
      }
      next();
    }
  }
}

describe("edit queue", () => {
  it("sends begin, the last value and end in order", async () => {
    const device = new SlowDevice();
    const queue = new EditQueue(device);
    queue.begin(5);
    const first = queue.value(5, 0.1);
    const last = queue.value(5, 0.2);
    queue.end(5);
    await device.drain();
    expect(device.sent).toEqual(["begin 5", "value 5 0.2", "end 5"]);
    expect(await first).toEqual({ ok: true, value: 0.2, text: "0.2 text" });
    expect(await last).toEqual({ ok: true, value: 0.2, text: "0.2 text" });
  });

  it("coalesces values given while one is in flight into one further command", async () => {
    const device = new SlowDevice();
    const queue = new EditQueue(device);
    const inFlight = queue.value(4, 0.5);
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(device.sent).toEqual(["value 4 0.5"]);
    const later = Array.from({ length: 20 }, (_, i) => queue.value(4, i / 100));
    await device.drain();
    expect(device.sent).toEqual(["value 4 0.5", "value 4 0.19"]);
    expect((await inFlight)?.value).toBe(0.5);
    for (const promise of later) expect((await promise)?.value).toBe(0.19);
  });

  it("keeps each parameter's place in the batch and sends them one at a time", async () => {
    const device = new SlowDevice();
    const queue = new EditQueue(device);
    queue.value(4, 0.1);
    queue.value(5, 0.3);
    queue.value(4, 0.2);
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(device.sent).toEqual(["value 4 0.2"]);
    await device.drain();
    expect(device.sent).toEqual(["value 4 0.2", "value 5 0.3"]);
  });

  it("logs failures and goes on", async () => {
    const device = new SlowDevice();
    device.failValues.add(0.3);
    device.failEdits = true;
    const queue = new EditQueue(device);
    queue.begin(1);
    const failed = queue.value(1, 0.3);
    const next = queue.value(2, 0.4);
    queue.end(1);
    await device.drain();
    expect(await failed).toBeUndefined();
    expect((await next)?.text).toBe("0.4 text");
    expect(device.sent).toEqual(["begin 1", "value 1 0.3", "value 2 0.4", "end 1"]);
    expect(device.logs).toEqual([
      ["Parameter edit failed", { error: "[INVALID_ARGUMENT] unknown parameter" }],
      ["Parameter value edit failed", { param_id: 1, error: "[INTERNAL] event buffer full" }],
    ]);
  });

  it("a log call that fails is ignored", async () => {
    const device = new SlowDevice();
    device.failValues.add(0.7);
    device.log = () => Promise.reject(new Error("log down"));
    const queue = new EditQueue(device);
    const failed = queue.value(3, 0.7);
    await device.drain();
    expect(await failed).toBeUndefined();
  });

  it("resolves a missing parameter id at once without a command", async () => {
    const device = new SlowDevice();
    const queue = new EditQueue(device);
    await queue.begin(null);
    expect(await queue.value(undefined, 0.5)).toBeUndefined();
    expect(device.sent).toEqual([]);
  });
});
