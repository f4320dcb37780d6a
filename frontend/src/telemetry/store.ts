// The page's copy of the latest telemetry frame. A frame older than 500 ms is stale: it reads
// as absent and the status as "inactive"; subscribers are told when a frame goes stale.
import type { ProcessingState, TelemetryFrame } from "./frame";

export const STALE_AFTER_MS = 500;

export interface Clock {
  now(): number;
  setTimeout(callback: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export const browserClock: Clock = {
  now: () => performance.now(),
  setTimeout: (callback, ms) => setTimeout(callback, ms),
  clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

export class TelemetryStore {
  private frame: TelemetryFrame | null = null;
  private receivedAt = 0;
  private staleTimer: unknown = null;
  private readonly listeners = new Set<() => void>();

  constructor(private readonly clock: Clock = browserClock) {}

  private isStale(): boolean {
    return this.frame === null || this.clock.now() - this.receivedAt > STALE_AFTER_MS;
  }

  getCurrentFrame(): TelemetryFrame | null {
    return this.isStale() ? null : this.frame;
  }

  getStatus(): ProcessingState {
    if (this.isStale()) return "inactive";
    const state = this.frame?.processing?.state;
    if (state === "inactive") return "inactive";
    if (state === "bypassed") return "bypassed";
    return "active";
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }

  setTelemetry(frame: TelemetryFrame): void {
    if (frame === this.frame) return;
    this.frame = frame;
    this.receivedAt = this.clock.now();
    if (this.staleTimer !== null) this.clock.clearTimeout(this.staleTimer);
    // The timer fires just past the limit so that the frame really reads as stale then.
    this.staleTimer = this.clock.setTimeout(() => {
      this.staleTimer = null;
      this.notify();
    }, STALE_AFTER_MS + 1);
    this.notify();
  }

  dispose(): void {
    if (this.staleTimer !== null) this.clock.clearTimeout(this.staleTimer);
    this.staleTimer = null;
    this.listeners.clear();
  }

  private notify(): void {
    for (const listener of [...this.listeners]) listener();
  }
}
