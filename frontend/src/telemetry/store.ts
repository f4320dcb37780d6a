// The page's copy of the latest telemetry frame. A frame older than 500 ms is stale: it reads
// as absent and the status as "inactive"; subscribers are told when a frame goes stale. While a
// poll that waits for a change is out, the plug-in vouches for the frame: it stays as current
// (or as stale) as it was, until the poll comes back.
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
  private held: { stale: boolean } | null = null;
  private readonly listeners = new Set<() => void>();

  constructor(private readonly clock: Clock = browserClock) {}

  private isStale(): boolean {
    if (this.held) return this.held.stale;
    return this.frame === null || this.clock.now() - this.receivedAt > STALE_AFTER_MS;
  }

  // A poll that waits for a change went out: the frame keeps its state until `release`.
  hold(): void {
    if (this.held) return;
    this.held = { stale: this.isStale() };
    this.clearStaleTimer();
  }

  // The waiting poll came back: the frame was current until now, or (`stale`) the plug-in's
  // telemetry stopped.
  release(stale: boolean): void {
    const held = this.held;
    if (!held) return;
    this.held = null;
    if (stale) {
      this.receivedAt = -Infinity;
      if (!held.stale) this.notify();
      return;
    }
    if (held.stale || this.frame === null) return;
    this.receivedAt = this.clock.now();
    this.armStaleTimer();
  }

  private clearStaleTimer(): void {
    if (this.staleTimer !== null) this.clock.clearTimeout(this.staleTimer);
    this.staleTimer = null;
  }

  private armStaleTimer(): void {
    this.clearStaleTimer();
    // The timer fires just past the limit so that the frame really reads as stale then.
    this.staleTimer = this.clock.setTimeout(() => {
      this.staleTimer = null;
      this.notify();
    }, STALE_AFTER_MS + 1);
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
    this.held = null;
    this.armStaleTimer();
    this.notify();
  }

  dispose(): void {
    this.clearStaleTimer();
    this.listeners.clear();
  }

  private notify(): void {
    for (const listener of [...this.listeners]) listener();
  }
}
