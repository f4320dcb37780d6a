// Polls "kestrane.get_telemetry" about 30 times per second while the editor is visible: one
// poll in flight at most, the next one started 33.3 ms after the previous started.
//
// While the page is at rest (nothing on it moves: telemetry at or below its quiet level, or a
// steady signal within its steady tolerance of what the page shows, would change nothing), a
// poll asks the plug-in to wait: it answers only when something the page shows changes, when
// its telemetry stops (an empty answer: the frame is stale now), or after a long while. So an
// editor at rest, or showing a steady signal, costs no traffic at all. While the page is
// paused (nobody can see it), no poll starts.
import type { Clock } from "./store";
import { browserClock } from "./store";
import type { TelemetryFrame, TelemetryPollResult } from "./frame";

export const POLL_INTERVAL_MS = 1000 / 30;

// The page's side of waiting polls.
export interface RestHooks {
  // Levels at or below this (dB) show nothing on the page.
  quietDb: number;
  // Levels above it that stay within this (dB) of the page's show the same.
  steadyDb: number;
  // Whether nothing on the page moves now.
  atRest(): boolean;
  // A waiting poll went out; it came back (`stale`: the plug-in's telemetry stopped).
  hold(): void;
  release(stale: boolean): void;
}

export class TelemetryPoller {
  private running = false;
  private paused = false;
  private generation = 0;
  private cursor: number | null = null;
  private inFlight = false;
  private timer: unknown = null;
  private errorLatched = false;

  constructor(
    private readonly request: (after: number | null, rest: { quietDb: number; steadyDb: number } | null) => Promise<TelemetryPollResult | undefined>,
    private readonly apply: (frame: TelemetryFrame) => void,
    private readonly onError: (error: unknown) => void,
    private readonly clock: Clock = browserClock,
    private readonly rest: RestHooks | null = null,
  ) {}

  get isRunning(): boolean {
    return this.running;
  }

  start(): void {
    if (this.running) return;
    this.running = true;
    this.cursor = null;
    this.generation += 1;
    this.schedule(0);
  }

  stop(): void {
    this.running = false;
    this.generation += 1;
    this.clearTimer();
  }

  // While paused no poll starts; a poll starts at once when the pause ends.
  setPaused(paused: boolean): void {
    if (paused === this.paused) return;
    this.paused = paused;
    if (paused) this.clearTimer();
    else this.schedule(0);
  }

  private clearTimer(): void {
    if (this.timer !== null) this.clock.clearTimeout(this.timer);
    this.timer = null;
  }

  private schedule(delayMs: number): void {
    if (!this.running || this.paused || this.timer !== null) return;
    this.timer = this.clock.setTimeout(() => {
      this.timer = null;
      void this.poll();
    }, delayMs);
  }

  private async poll(): Promise<void> {
    if (!this.running || this.paused || this.inFlight) return;
    const generation = this.generation;
    const started = this.clock.now();
    const rest = this.cursor !== null && this.rest?.atRest() === true ? this.rest : null;
    this.inFlight = true;
    // A waiting poll's frame is held until its answer: current until now, or stale.
    let held = rest !== null;
    let stale = false;
    rest?.hold();
    try {
      const result = await this.request(this.cursor, rest ? { quietDb: rest.quietDb, steadyDb: rest.steadyDb } : null);
      if (generation !== this.generation) return;
      this.errorLatched = false;
      if (result?.visible === true && result.telemetry) {
        if (held) rest?.release(false);
        held = false;
        this.apply(result.telemetry);
        if (typeof result.telemetry.seq === "number") this.cursor = result.telemetry.seq;
      } else if (result?.visible === false) {
        this.stop();
      } else {
        stale = rest !== null;
      }
    } catch (error) {
      if (generation === this.generation && !this.errorLatched) {
        this.errorLatched = true;
        this.onError(error);
      }
    } finally {
      if (held) rest?.release(stale);
      this.inFlight = false;
      if (this.running) this.schedule(Math.max(0, POLL_INTERVAL_MS - (this.clock.now() - started)));
    }
  }
}
