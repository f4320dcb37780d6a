// Polls "kestrane.get_telemetry" about 30 times per second while the editor is visible:
// one poll in flight at most, the next one started 33.3 ms after the previous started.
import type { Clock } from "./store";
import { browserClock } from "./store";
import type { TelemetryFrame, TelemetryPollResult } from "./frame";

export const POLL_INTERVAL_MS = 1000 / 30;

export class TelemetryPoller {
  private running = false;
  private generation = 0;
  private cursor: number | null = null;
  private inFlight = false;
  private timer: unknown = null;
  private errorLatched = false;

  constructor(
    private readonly request: (after: number | null) => Promise<TelemetryPollResult | undefined>,
    private readonly apply: (frame: TelemetryFrame) => void,
    private readonly onError: (error: unknown) => void,
    private readonly clock: Clock = browserClock,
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
    if (this.timer !== null) this.clock.clearTimeout(this.timer);
    this.timer = null;
  }

  private schedule(delayMs: number): void {
    if (!this.running || this.timer !== null) return;
    this.timer = this.clock.setTimeout(() => {
      this.timer = null;
      void this.poll();
    }, delayMs);
  }

  private async poll(): Promise<void> {
    if (!this.running || this.inFlight) return;
    const generation = this.generation;
    const started = this.clock.now();
    this.inFlight = true;
    try {
      const result = await this.request(this.cursor);
      if (generation !== this.generation) return;
      this.errorLatched = false;
      if (result?.visible === true && result.telemetry) {
        this.apply(result.telemetry);
        if (typeof result.telemetry.seq === "number") this.cursor = result.telemetry.seq;
      } else if (result?.visible === false) {
        this.stop();
      }
    } catch (error) {
      if (generation === this.generation && !this.errorLatched) {
        this.errorLatched = true;
        this.onError(error);
      }
    } finally {
      this.inFlight = false;
      if (this.running) this.schedule(Math.max(0, POLL_INTERVAL_MS - (this.clock.now() - started)));
    }
  }
}
