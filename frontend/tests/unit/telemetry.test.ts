import { afterEach, describe, expect, it } from "vitest";
import { analyzeClipPoint, curveOutput, frameChannelSummaries, summarizeReduction } from "../../src/telemetry/curve";
import { FrameClock, FrameScheduler, setFrameRate, type FrameSource } from "../../src/telemetry/frameClock";
import { TelemetryPoller } from "../../src/telemetry/poller";
import { TelemetryStore, type Clock } from "../../src/telemetry/store";
import type { TelemetryFrame, TelemetryPollResult } from "../../src/telemetry/frame";
import { DEFAULT_VALUES, fromDisplay } from "../../src/model/params";
import { pairFromValues } from "../../src/views/plot/FunctionPlot";

// A clock whose time and timers the test moves by hand.
class ManualClock implements Clock {
  time = 1000;
  private timers: Array<{ at: number; callback: () => void; id: number }> = [];
  private nextId = 1;
  now = () => this.time;
  setTimeout = (callback: () => void, ms: number) => {
    const id = this.nextId++;
    this.timers.push({ at: this.time + ms, callback, id });
    return id;
  };
  clearTimeout = (handle: unknown) => {
    this.timers = this.timers.filter((timer) => timer.id !== handle);
  };
  pending(): number[] {
    return this.timers.map((timer) => timer.at - this.time);
  }
  async advance(ms: number): Promise<void> {
    const end = this.time + ms;
    for (;;) {
      this.timers.sort((a, b) => a.at - b.at);
      const next = this.timers[0];
      if (!next || next.at > end) break;
      this.timers.shift();
      this.time = next.at;
      next.callback();
      await Promise.resolve();
      await Promise.resolve();
    }
    this.time = end;
  }
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("telemetry store", () => {
  it("turns a frame stale after 500 ms and tells its subscribers without a new frame", async () => {
    const clock = new ManualClock();
    const store = new TelemetryStore(clock);
    let notified = 0;
    store.subscribe(() => notified++);
    expect(store.getStatus()).toBe("inactive");
    const frame: TelemetryFrame = { seq: 1, processing: { state: "active" } };
    store.setTelemetry(frame);
    store.setTelemetry(frame);
    expect(notified).toBe(1);
    expect(store.getStatus()).toBe("active");
    await clock.advance(400);
    expect(store.getCurrentFrame()).toBe(frame);
    await clock.advance(200);
    expect(notified).toBe(2);
    expect(store.getCurrentFrame()).toBeNull();
    expect(store.getStatus()).toBe("inactive");
  });

  it("keeps a frame as it was while a waiting poll is out, then as the poll's answer says", async () => {
    const clock = new ManualClock();
    const store = new TelemetryStore(clock);
    let notified = 0;
    store.subscribe(() => notified++);
    store.setTelemetry({ seq: 1, processing: { state: "active" } });
    store.hold();
    await clock.advance(5000);
    expect([store.getStatus(), notified]).toEqual(["active", 1]);
    store.release(false); // current until now: stale 500 ms from now
    await clock.advance(400);
    expect(store.getStatus()).toBe("active");
    await clock.advance(200);
    expect([store.getStatus(), notified]).toEqual(["inactive", 2]);

    store.setTelemetry({ seq: 2, processing: { state: "active" } });
    store.hold();
    store.release(true); // the plug-in's telemetry stopped: stale at once
    expect([store.getStatus(), notified]).toEqual(["inactive", 4]);
    store.hold(); // a stale frame stays stale while held
    await clock.advance(100);
    store.release(false);
    expect([store.getStatus(), notified]).toEqual(["inactive", 4]);
  });

  it.each([
    ["bypassed", "bypassed"],
    ["inactive", "inactive"],
    ["active", "active"],
    [undefined, "active"],
  ])("reads processing state %s as %s", (state, status) => {
    const store = new TelemetryStore(new ManualClock());
    store.setTelemetry({ processing: { state } });
    expect(store.getStatus()).toBe(status);
  });
});

describe("telemetry poller", () => {
  function setup(replies: Array<TelemetryPollResult | Error | "hold">, restful = false) {
    const clock = new ManualClock();
    const requests: Array<number | null> = [];
    const quiet: Array<{ quietDb: number; steadyDb: number } | null> = [];
    const applied: TelemetryFrame[] = [];
    const errors: unknown[] = [];
    const rest = { atRest: false, events: [] as string[] };
    let release: (() => void) | null = null;
    const poller = new TelemetryPoller(
      (after, resting) => {
        requests.push(after);
        quiet.push(resting);
        const reply = replies.shift() ?? { visible: true, telemetry: null };
        if (reply === "hold") return new Promise((resolve) => (release = () => resolve({ visible: true })));
        return reply instanceof Error ? Promise.reject(reply) : Promise.resolve(reply);
      },
      (frame) => applied.push(frame),
      (error) => errors.push(error),
      clock,
      restful
        ? {
            quietDb: -72,
            steadyDb: 0.05,
            atRest: () => rest.atRest,
            hold: () => rest.events.push("hold"),
            release: (stale) => rest.events.push(stale ? "stale" : "fresh"),
          }
        : null,
    );
    return { clock, poller, requests, quiet, applied, errors, rest, release: () => release?.() };
  }

  it("sends the last frame's seq as the cursor and stops on visible false", async () => {
    const { clock, poller, requests, applied } = setup([
      { visible: true, telemetry: { seq: 42 } },
      { visible: false, telemetry: null },
    ]);
    poller.start();
    await clock.advance(0);
    await flush();
    expect(requests).toEqual([null]);
    expect(applied).toEqual([{ seq: 42 }]);
    await clock.advance(40);
    await flush();
    expect(requests).toEqual([null, 42]);
    expect(poller.isRunning).toBe(false);
    await clock.advance(1000);
    expect(requests).toEqual([null, 42]);
  });

  it("starts the next poll 33.3 ms after the previous one started", async () => {
    const { clock, poller, requests } = setup([]);
    poller.start();
    await clock.advance(0);
    await flush();
    expect(clock.pending()).toHaveLength(1);
    expect(clock.pending()[0]).toBeCloseTo(1000 / 30, 6);
    poller.stop();
    expect(clock.pending()).toEqual([]);
    expect(requests).toHaveLength(1);
  });

  it("follows a slow poll at once, a quick one after the rest of the period", async () => {
    const { clock, poller, release } = setup(["hold", "hold"]);
    poller.start();
    await clock.advance(0);
    clock.time += 40;
    release();
    await flush();
    expect(clock.pending()).toEqual([0]);
    await clock.advance(0);
    clock.time += 10;
    release();
    await flush();
    expect(clock.pending()[0]).toBeCloseTo(1000 / 30 - 10, 6);
    poller.stop();
  });

  it("asks the plug-in to wait for a change while the page is at rest, holding the frame meanwhile", async () => {
    const { clock, poller, requests, quiet, applied, rest } = setup(
      [{ visible: true, telemetry: { seq: 1 } }, { visible: true, telemetry: { seq: 2 } }, { visible: true, telemetry: { seq: 3 } }, { visible: true, telemetry: null }],
      true,
    );
    rest.atRest = true;
    poller.start();
    for (let i = 0; i < 4; i++) {
      await clock.advance(i === 0 ? 0 : 40);
      await flush();
      if (i === 1) rest.atRest = false;
      if (i === 2) rest.atRest = true;
    }
    // The first poll has no frame to keep; a poll while the page moves does not wait.
    expect(requests).toEqual([null, 1, 2, 3]);
    const waiting = { quietDb: -72, steadyDb: 0.05 };
    expect(quiet).toEqual([null, waiting, null, waiting]);
    expect(applied.map((frame) => frame.seq)).toEqual([1, 2, 3]);
    // An empty answer to a waiting poll: the plug-in's telemetry stopped.
    expect(rest.events).toEqual(["hold", "fresh", "hold", "stale"]);
    poller.stop();
  });

  it("starts no poll while paused and one at once when the pause ends", async () => {
    const { clock, poller, requests } = setup([]);
    poller.start();
    await clock.advance(0);
    await flush();
    poller.setPaused(true);
    await clock.advance(1000);
    await flush();
    expect(requests).toHaveLength(1);
    expect(clock.pending()).toEqual([]);
    poller.setPaused(false);
    expect(clock.pending()).toEqual([0]);
    await clock.advance(0);
    await flush();
    expect(requests).toHaveLength(2);
    poller.stop();
  });

  it("reports a failure once until a poll succeeds, and never for a stopped poller", async () => {
    const { clock, poller, errors } = setup([new Error("a"), new Error("b"), { visible: true }, new Error("c")]);
    poller.start();
    for (let i = 0; i < 4; i++) {
      await clock.advance(40);
      await flush();
    }
    expect(errors.map((e) => (e as Error).message)).toEqual(["a", "c"]);
    poller.stop();

    const late = setup(["hold"]);
    late.poller.start();
    await late.clock.advance(0);
    late.poller.stop();
    late.poller.start();
    late.release();
    await flush();
    expect(late.applied).toEqual([]);
    expect(late.requests).toEqual([null]);
  });
});

describe("transfer curve", () => {
  it("is the identity up to 0 dBFS with saturation and threshold at 0 dB; all reduction above is hard", () => {
    for (const x of [0.01, 0.3, 0.999, 1]) expect(curveOutput(x, 0, 0)).toBeCloseTo(x, 12);
    expect(curveOutput(2, 0, 0)).toBe(1);
    const point = analyzeClipPoint(6, { saturationDb: 0, thresholdDb: 0 });
    expect(point.hardClipBoundary).toBe(true);
    expect(point.softReductionDb).toBe(0);
    expect(point.hardReductionDb).toBeCloseTo(6, 10);
  });

  it("only lifts below the threshold: saturation 6 dB, threshold -12 dB, input -20 dB", () => {
    const point = analyzeClipPoint(-20, { saturationDb: 6, thresholdDb: -12 });
    expect(point.outputDb).toBeCloseTo(-14, 10);
    expect(point.totalReductionDb).toBe(0);
  });

  it("meets the straight part with the same slope and reaches 1 at 0 dBFS", () => {
    const g = Math.pow(10, 6 / 20);
    const t = Math.pow(10, -12 / 20);
    const e = 1e-6;
    expect((curveOutput(t + e, 6, -12) - curveOutput(t, 6, -12)) / e).toBeCloseTo(g, 3);
    expect(curveOutput(1, 6, -12)).toBeCloseTo(1, 12);
    expect(curveOutput(0.999999, 6, -12)).toBeLessThanOrEqual(1);
  });

  it("splits the reduction into soft and hard parts", () => {
    const point = analyzeClipPoint(3, { saturationDb: 6, thresholdDb: -12 });
    // lifted to 9 dB; soft up to 6 dB (from 0 dB output), hard above 6 dB
    expect(point.liftedDb).toBeCloseTo(9, 10);
    expect(point.softTopDb).toBeCloseTo(6, 10);
    expect(point.softReductionDb).toBeCloseTo(6, 10);
    expect(point.hardReductionDb).toBeCloseTo(3, 10);
    expect(point.totalReductionDb).toBeCloseTo(9, 10);
  });

  it("uses the curve the clipper applies when a host sets Saturation past minus Threshold", () => {
    // 12 dB of Saturation at a Threshold of -3 dB acts as 3 dB: straight up to -3 dBFS, then 0 dBFS.
    for (const x of [0.1, 0.5, 0.7, 0.9, 1.5]) expect(curveOutput(x, 12, -3)).toBe(curveOutput(x, 3, -3));
    expect(curveOutput(0.5, 12, -3)).toBeCloseTo(0.5 * 10 ** (3 / 20), 12);
    expect(analyzeClipPoint(-1, { saturationDb: 12, thresholdDb: -3 })).toEqual(analyzeClipPoint(-1, { saturationDb: 3, thresholdDb: -3 }));
    const [limited] = frameChannelSummaries({ curve_params: { saturation_db: 12, threshold_db: -3 }, clip_trace: { channels: [[{ original_db: -1 }], []] } });
    expect(limited.peak).toBeCloseTo(2, 6);
    expect(pairFromValues({ ...DEFAULT_VALUES, saturation: 1, threshold: fromDisplay("threshold", -3) })).toEqual({ saturationDb: 3, thresholdDb: -3 });
  });

  it("summarises a frame's channels with the frame's own curve", () => {
    const [left, right] = frameChannelSummaries({
      curve_params: { saturation_db: 6, threshold_db: -12 },
      clip_trace: { channels: [[{ original_db: 3 }, { original_db: -20 }], []] },
    });
    expect(left.peak).toBeCloseTo(9, 10);
    expect(left.peakHard).toBeCloseTo(3, 10);
    expect(left.rms).toBeGreaterThan(0);
    expect(right).toEqual({ peak: 0, peakHard: 0, peakSoft: 0, rms: 0, hardClipBoundary: false });
    expect(summarizeReduction([])).toEqual(right);
  });
});

describe("frame clock", () => {
  // A display with its frame grid, and timers; time moves only in `runUntil`.
  class Display implements FrameSource {
    time = 0;
    requests = 0;
    private frame: ((time: number) => void) | null = null;
    private timers: Array<{ at: number; callback: () => void; id: number }> = [];
    private nextId = 1;
    constructor(private readonly hz: number) {}
    request(callback: (time: number) => void) {
      this.requests += 1;
      this.frame = callback;
      return 1;
    }
    cancel() {
      this.frame = null;
    }
    setTimer(callback: () => void, ms: number) {
      const id = this.nextId++;
      this.timers.push({ at: this.time + ms, callback, id });
      return id;
    }
    clearTimer(handle: unknown) {
      this.timers = this.timers.filter((timer) => timer.id !== handle);
    }
    now() {
      return this.time;
    }
    runUntil(end: number) {
      const interval = 1000 / this.hz;
      for (;;) {
        this.timers.sort((a, b) => a.at - b.at);
        const timer = this.timers[0];
        const vsync = this.frame ? Math.floor(this.time / interval + 1e-9) * interval + interval : Infinity;
        const next = Math.min(timer?.at ?? Infinity, vsync);
        if (next > end) break;
        this.time = next;
        if (timer && timer.at === next) {
          this.timers.shift();
          timer.callback();
        } else {
          const frame = this.frame!;
          this.frame = null;
          frame(next);
        }
      }
      this.time = end;
    }
  }

  afterEach(() => setFrameRate(30));

  it("runs at 30 fps on a 120 Hz display, asking for no frame in between", () => {
    setFrameRate(30);
    const display = new Display(120);
    const scheduler = new FrameScheduler(display);
    const calls: number[] = [];
    const clock = new FrameClock((time) => void calls.push(time), scheduler);
    clock.invalidate();
    display.runUntil(1000);
    expect(calls.length).toBeGreaterThanOrEqual(29);
    expect(calls.length).toBeLessThanOrEqual(31);
    expect(display.requests).toBe(calls.length);
    for (let i = 1; i < calls.length; i++) expect(calls[i]! - calls[i - 1]!).toBeCloseTo(1000 / 30, 6);
    clock.dispose();
  });

  it("runs every frame on a 60 Hz display at 60 fps", () => {
    setFrameRate(60);
    const display = new Display(60);
    const scheduler = new FrameScheduler(display);
    let calls = 0;
    const clock = new FrameClock(() => void calls++, scheduler);
    clock.invalidate();
    display.runUntil(1000);
    expect(calls).toBe(60);
    clock.dispose();
  });

  it("runs every clock that waits in the same frames", () => {
    const display = new Display(60);
    const scheduler = new FrameScheduler(display);
    const a: number[] = [];
    const b: number[] = [];
    const first = new FrameClock((time) => void a.push(time), scheduler);
    const second = new FrameClock((time) => void b.push(time), scheduler);
    first.invalidate();
    display.runUntil(50);
    second.invalidate(); // between two of the first clock's frames
    display.runUntil(500);
    expect(b.length).toBeGreaterThan(10);
    expect(b.every((time) => a.includes(time))).toBe(true);
    first.dispose();
    second.dispose();
  });

  it("stops when the callback says so until invalidated, and follows a new target rate at once", () => {
    setFrameRate(30);
    const display = new Display(60);
    const scheduler = new FrameScheduler(display);
    let calls = 0;
    let keepGoing = true;
    const clock = new FrameClock(() => {
      calls++;
      return keepGoing;
    }, scheduler);
    clock.invalidate();
    display.runUntil(500);
    keepGoing = false;
    const before = calls;
    display.runUntil(1000);
    expect(calls).toBe(before + 1);
    expect(scheduler.pending).toBe(false);
    const requests = display.requests;
    display.runUntil(2000);
    expect(display.requests).toBe(requests); // nothing asked for while stopped
    keepGoing = true;
    setFrameRate(60);
    calls = 0;
    display.runUntil(3000);
    expect(calls).toBe(60);
    clock.dispose();
  });
});
