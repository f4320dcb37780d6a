// Paces animations at the page-wide target rate (30 or 60 frames per second) whatever the
// display's refresh rate, from the real time of the frames: every clock that wants a frame
// runs in the same animation frame, the first one at least a target period (less a quarter,
// the slack for the display's frame grid) after the last; in between no animation frame is
// asked for at all, so a display faster than the target wakes the page only for the frames
// it draws. One frame holds every view's changes, which the web view then shows at once.
export type FrameRate = 30 | 60;

export interface FrameSource {
  request(callback: (time: number) => void): number;
  cancel(handle: number): void;
  setTimer(callback: () => void, ms: number): unknown;
  clearTimer(handle: unknown): void;
  now(): number;
}

const browserSource: FrameSource = {
  request: (callback) => requestAnimationFrame(callback),
  cancel: (handle) => cancelAnimationFrame(handle),
  setTimer: (callback, ms) => setTimeout(callback, ms),
  clearTimer: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
  now: () => performance.now(),
};

let targetRate: FrameRate = 30;
const schedulers = new Set<FrameScheduler>();

export function getFrameRate(): FrameRate {
  return targetRate;
}

export function setFrameRate(rate: FrameRate): void {
  if (rate !== 30 && rate !== 60) return;
  if (rate === targetRate) return;
  targetRate = rate;
  for (const scheduler of schedulers) scheduler.retarget();
}

// The animation frames of a page: one timer or one animation-frame request at a time, for
// every clock that waits.
export class FrameScheduler {
  private readonly waiting = new Set<FrameClock>();
  private readonly live = new Set<FrameClock>();
  private lastTick: number | null = null;
  private frame: number | null = null;
  private timer: unknown = null;

  constructor(private readonly source: FrameSource = browserSource) {
    schedulers.add(this);
  }

  // Whether a clock waits for a frame that changes what anybody sees.
  get pending(): boolean {
    for (const clock of this.waiting) {
      if (!clock.quiet) return true;
    }
    return false;
  }

  add(clock: FrameClock): void {
    this.live.add(clock);
  }

  remove(clock: FrameClock): void {
    this.live.delete(clock);
    this.waiting.delete(clock);
    if (this.waiting.size === 0) this.cancel();
  }

  want(clock: FrameClock): void {
    this.waiting.add(clock);
    this.arm();
  }

  isWaiting(clock: FrameClock): boolean {
    return this.waiting.has(clock);
  }

  // A new target rate: the next frame comes at once, with every live clock in it.
  retarget(): void {
    this.lastTick = null;
    this.cancel();
    for (const clock of this.live) this.waiting.add(clock);
    this.arm();
  }

  private period(): number {
    return 1000 / targetRate;
  }

  private earliest(): number {
    return this.lastTick === null ? -Infinity : this.lastTick + this.period() * 0.75;
  }

  private cancel(): void {
    if (this.frame !== null) this.source.cancel(this.frame);
    if (this.timer !== null) this.source.clearTimer(this.timer);
    this.frame = null;
    this.timer = null;
  }

  private arm(): void {
    if (this.frame !== null || this.timer !== null || this.waiting.size === 0) return;
    const wait = this.earliest() - this.source.now();
    if (wait <= 0) {
      this.frame = this.source.request(this.onFrame);
      return;
    }
    this.timer = this.source.setTimer(() => {
      this.timer = null;
      if (this.waiting.size > 0 && this.frame === null) this.frame = this.source.request(this.onFrame);
    }, wait);
  }

  private readonly onFrame = (time: number): void => {
    this.frame = null;
    if (time < this.earliest()) {
      this.arm();
      return;
    }
    this.lastTick = time;
    const clocks = [...this.waiting];
    this.waiting.clear();
    for (const clock of clocks) clock.run(time);
    this.arm();
  };
}

const pageScheduler = new FrameScheduler();

// Whether any clock waits for a frame that changes what anybody sees: something on the page
// still moves.
export function framesPending(): boolean {
  return pageScheduler.pending;
}

export class FrameClock {
  private disposed = false;
  // Its frames change nothing anybody sees now (a scroll of a steady picture): the page counts
  // as at rest while it runs.
  quiet = false;

  constructor(
    private readonly callback: (time: number) => boolean | void,
    private readonly scheduler: FrameScheduler = pageScheduler,
  ) {
    scheduler.add(this);
  }

  get pending(): boolean {
    return this.scheduler.isWaiting(this);
  }

  invalidate(): void {
    if (!this.disposed) this.scheduler.want(this);
  }

  dispose(): void {
    this.disposed = true;
    this.scheduler.remove(this);
  }

  // One frame: the callback runs; it asks for the next frame unless it returns false.
  run(time: number): void {
    if (this.disposed) return;
    if (this.callback(time) !== false) this.scheduler.want(this);
  }
}
